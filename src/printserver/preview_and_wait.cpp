// The two interactive stages of a print-server job: the preview with its question, and the
// wait for the job's outcome.
#include "platform/base/services.h"
#include "platform/process/window_table.h"
#include "platform/ui/user_interface.h"
#include "printserver/job_steps.h"

namespace lumbra {
namespace {

constexpr std::int16_t kFront = 0;
constexpr std::int16_t kBack = 1;
constexpr std::uint32_t kPollMs = 1000;

// Brings a shown preview side to the front, where the operator answering the question sees it.
void RaisePreviewWindow(Services& services, std::string_view title) {
  WindowTable windows(services.root.RunDir() / "windows");
  if (const auto window = windows.FindByTitle(title)) {
    windows.RaiseTopmost(window->id);
    windows.Show(window->id);
  }
}

PreviewDecision AskToPrint(const JobContext& job) {
  MessageBoxRequest question;
  question.text = "Press Yes to print, No to return to the browser.";
  question.caption = job.settings.caption;
  question.buttons = Buttons::YesNo;
  question.icon = Icon::Question;
  question.task_modal = true;
  question.system_modal = true;
  return job.services.ui.ShowMessage(question) == Answer::Yes ? PreviewDecision::Accepted : PreviewDecision::Declined;
}

}  // namespace

PreviewDecision ShowPreview(const JobContext& job, CardObject& card, const FieldMap& record,
                            const FieldMap& image_map) {
  PreviewObject preview_a(outside::kPreviewA, job.services);
  if (!preview_a.Empty()) {
    FillPreviewFields(job, preview_a, card, record, image_map);
    const bool back = card.HasBack();
    preview_a.ShowSide(kFront, job.settings.owner_window);
    if (back) preview_a.ShowSide(kBack, job.settings.owner_window);
    RaisePreviewWindow(job.services, "Preview: back");
    RaisePreviewWindow(job.services, "Preview: front");
    const PreviewDecision decision = AskToPrint(job);
    preview_a.HideSide(kFront);
    if (back) preview_a.HideSide(kBack);
    return decision;
  }
  PreviewObject preview_b(outside::kPreviewB, job.services);
  if (preview_b.Empty()) {
    job.Message("Preview CreateInstance failed");
    return PreviewDecision::NoPreview;
  }
  FillPreviewFields(job, preview_b, card, record, image_map);
  const bool back = card.HasBack();
  const auto owner = static_cast<std::int16_t>(job.settings.owner_window & 0xFFFF);
  preview_b.ShowSideShortOwner(kFront, owner);
  if (back) preview_b.ShowSideShortOwner(kBack, owner);
  // PreviewB has no hide: its sides close when it is released at the end of the preview.
  return AskToPrint(job);
}

void WaitForJob(const JobContext& job, JobManagerProxy& manager, std::int32_t job_id, std::uint32_t limit_seconds) {
  Clock& clock = job.services.clock;
  const std::uint64_t start = clock.NowMs() / 1000;
  for (;;) {
    try {
      const std::int16_t status = manager.GetJobStatus(job_id);
      if (status == outside::kJobFinished) {
        job.properties.print_status = 1;
        return;
      }
      if (status == outside::kJobAborted || status == outside::kJobCanceled) {
        job.properties.print_status = 0;
        return;
      }
    } catch (const ComError& failure) {
      job.Message("GetJobStatus");
      job.Message(FailureStandardText(failure));
      job.properties.print_status = 0;
    }
    clock.SleepMs(kPollMs);
    if (clock.NowMs() / 1000 - start > limit_seconds) {
      job.properties.print_status = 0;
      return;
    }
  }
}

}  // namespace lumbra
