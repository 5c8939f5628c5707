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
      properties.outcome.kind = RecordOutcome::Kind::Declined;
      return;
    }
    if (decision == PreviewDecision::Accepted && settings.override_print) {
      properties.field_info_list = "Y";
      properties.outcome.kind = RecordOutcome::Kind::Reported;
      return;
    }
  }
  PrinterSelectorProxy selector(job.services);
  if (selector.Empty()) {
    job.NotPrinted("the print server's printer selector is not installed");
    return;
  }
  std::string printer = properties.default_printer.empty() ? SystemDefaultPrinter() : properties.default_printer;
  if (settings.show_print_dialog) {
    if (selector.ShowDialog(kDialogApplication, printer, settings.print_flag ? 1 : 0, settings.encode_flag ? 1 : 0) !=
        1) {
      job.NotPrinted("the print dialog was not confirmed");
      return;
    }
    properties.default_printer = selector.Printer();
  }
  DataInputProxy input(job.services);
  JobManagerProxy manager(job.services);
  if (manager.Empty()) {
    job.Message("Print Server JobManager did not create");
    job.NotPrinted("the print server's JobManager is not installed");
    return;
  }
  if (input.Empty()) {
    job.Message("Print Server DataInput did not create");
    job.NotPrinted("the print server's DataInput is not installed");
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
  properties.outcome.job = job_id;
  if (!FillJobFields(job, card, input, record, image_map)) {
    job.NotPrinted("a required photo is missing");
    return;
  }
  input.Submit();
  if (settings.completion_status_on == 0) {
    // PrintStatus stays as it is: the card's end is not known.
    properties.outcome.kind = RecordOutcome::Kind::Submitted;
    return;
  }
  WaitForJob(job, manager, job_id, limit);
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
  const JobContext job{services, settings, properties};
  properties.outcome = RecordOutcome{};
  if (!FetchDesignProject(services, retrieval, DesignProjectVariant::kPrintControl, project)) {
    // The fetch has told the operator why.
    job.NotPrinted("the card design could not be fetched from the web server");
    return;
  }
  try {
    RunJob(job, record, image_map, limit);
  } catch (const ComError& failure) {
    // What the failing object says (a refused photo names itself; a print server names the
    // printer's trouble), else the system's text for the code.
    const ServerWords words = WordsOf(failure);
    job.ReportOnce(words.ForMessage());
    job.NotPrinted(words.text, words.details);
  }
}

}  // namespace lumbra
