#include "printserver/print_server_job.h"

#include "platform/print/default_printer.h"
#include "printserver/design_project.h"
#include "printserver/job_steps.h"

namespace lumbra {
namespace {

constexpr std::uint32_t kDefaultJobSeconds = 60;
constexpr char kDialogApplication[] = "Lumbra";

// The job from the opened design onwards; automation failures not handled in a stage end it.
void RunJob(const JobContext& job, const FieldMap& record, const FieldMap& image_map, std::uint32_t limit) {
  const PrintServerJobSettings& settings = job.settings;
  PrintServerJobProperties& properties = job.properties;
  CardObject card(job.services);
  card.Reset();
  card.Open(settings.project, settings.card);
  if (settings.print_preview) {
    const PreviewDecision decision = ShowPreview(job, card, record, image_map);
    if (decision == PreviewDecision::Declined) {
      properties.field_info_list = "N";
      return;
    }
    if (decision == PreviewDecision::Accepted && settings.override_print) {
      properties.field_info_list = "Y";
      return;
    }
  }
  PrinterSelectorProxy selector(job.services);
  if (selector.Empty()) return;
  std::string printer = properties.default_printer.empty() ? SystemDefaultPrinter() : properties.default_printer;
  if (settings.show_print_dialog) {
    if (selector.ShowDialog(kDialogApplication, printer, settings.print_flag ? 1 : 0, settings.encode_flag ? 1 : 0) !=
        1) {
      properties.print_status = 0;
      return;
    }
    properties.default_printer = selector.Printer();
  }
  DataInputProxy input(job.services);
  JobManagerProxy manager(job.services);
  if (manager.Empty()) {
    job.Message("Print Server JobManager did not create");
    return;
  }
  if (input.Empty()) {
    job.Message("Print Server DataInput did not create");
    return;
  }
  input.Reset();
  JobOpening opening{.project = settings.project,
                     .card = settings.card,
                     .encode_flag = static_cast<std::int16_t>(settings.encode_flag ? 1 : 0),
                     .print_flag = static_cast<std::int16_t>(settings.print_flag ? 1 : 0),
                     .printer = printer,
                     .count = 1,
                     .status_tracking = static_cast<std::int16_t>(settings.completion_status_on & 0xFFFF)};
  if (settings.show_print_dialog) {
    opening.count = selector.Count();
    opening.printer = selector.Printer();
    opening.print_flag = selector.PrintFlag();
    opening.encode_flag = selector.EncodeFlag();
  }
  const std::int32_t job_id = input.OpenJob(opening);
  if (!FillJobFields(job, card, input, record, image_map)) return;
  input.Submit();
  if (settings.completion_status_on != 0) WaitForJob(job, manager, job_id, limit);
}

}  // namespace

void PrintServerJob(Services& services, WebRetrieval& retrieval, const PrintServerJobSettings& settings,
                    const FieldMap& record, const FieldMap& image_map, PrintServerJobProperties& properties) {
  const std::uint32_t limit = settings.completion_timeout != 0 ? settings.completion_timeout : kDefaultJobSeconds;
  const DesignProjectRequest project{.project = settings.project,
                                     .card = settings.card,
                                     .projects_folder = settings.projects_folder,
                                     .system_folder = settings.system_folder,
                                     .get_cards_from_server = settings.get_cards_from_server,
                                     .caption = settings.caption};
  if (!FetchDesignProject(services, retrieval, DesignProjectVariant::kPrintControl, project)) return;
  const JobContext job{services, settings, properties};
  try {
    RunJob(job, record, image_map, limit);
  } catch (const ComError& failure) {
    // A refused file (a record's photo the caller may not reach) names itself and the remedy;
    // other failures are known by their code.
    const bool refused = failure.Code() == E_ACCESSDENIED && !failure.Description().empty();
    job.Message(refused ? failure.Description() : FailureStandardText(failure));
    properties.print_status = 0;
  }
}

}  // namespace lumbra
