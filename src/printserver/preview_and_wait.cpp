// The two interactive stages of a print-server job: the preview with its question, and the
// wait for the job's outcome.
#include <memory>
#include <optional>

#include "platform/base/page_activity.h"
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

// The page sees the job's progress while the control waits: the printer's reason as it changes,
// and the seconds left. Its Cancel gives the job up at once.
class WaitWindow {
 public:
  WaitWindow(UserInterface& ui, std::uint32_t limit_seconds) : window_(ui.OpenProgress(kWaitTitle)) {
    window_->SetRange(0, static_cast<int>(limit_seconds));
    window_->SetPosition(0);
    window_->SetStatus(shown_);
  }
  void Show(const std::string& reason) {
    if (reason == shown_) return;
    shown_ = reason;
    window_->SetStatus(reason);
  }
  void Waited(std::uint64_t seconds) { window_->SetPosition(static_cast<int>(seconds)); }
  bool GivenUp() { return window_->CancelPressed(); }

 private:
  static constexpr char kWaitTitle[] = "Ostrel Print Status";
  std::unique_ptr<ProgressWindow> window_;
  std::string shown_ = "Printing\x85";
};

// The print server's reason for the job's state; nullopt when it gives none (an older print
// server, or one that cannot tell just now: the status query reports that).
std::optional<ServerWords> AskReason(JobManagerProxy& manager, std::int32_t job_id) {
  try {
    ServerWords words = ServerWords::From(manager.JobReason(job_id));
    if (words.text.empty()) return std::nullopt;
    return words;
  } catch (const ComError&) {
    return std::nullopt;
  }
}

// A reason given while the card waited, less the promise that the card prints once mended.
std::string WithoutPromise(std::string text) {
  if (text.ends_with(outside::kCardPrintsPromise)) text.resize(text.size() - outside::kCardPrintsPromise.size());
  return text;
}

std::string WithDetails(const std::string& text, const std::string& details) {
  return details.empty() ? text : text + "\n\nDetails: " + details;
}

// The job outlived its time limit, or the operator stopped waiting: it is cancelled at the print
// server, so that "not printed" stays true; what the cancel finds decides the outcome.
void GiveUp(const JobContext& job, JobManagerProxy& manager, std::int32_t job_id, const ServerWords& reason,
            std::uint64_t waited) {
  std::int16_t after = outside::kJobMayStillPrint;
  std::string cancel_failure;
  try {
    after = manager.CancelJob(job_id);
  } catch (const ComError& failure) {
    cancel_failure = WordsOf(failure).text;
  }
  if (after == outside::kJobFinished) {
    job.properties.print_status = 1;
    job.properties.outcome.kind = RecordOutcome::Kind::Printed;
    ReportPageActivity(PageActivity::CardPrinted, "print-server job " + std::to_string(job_id));
    return;
  }
  const std::string why = WithoutPromise(reason.text);
  if (after == outside::kJobCanceled || after == outside::kJobAborted) {
    job.ReportOnce(WithDetails("The card was not printed: " + why + ". The job was cancelled at the print server after " +
                                   std::to_string(waited) +
                                   " seconds, so no card will come out: print the card again once the printer is "
                                   "ready.",
                               reason.details));
    job.NotPrinted(why, reason.details);
    return;
  }
  const std::string cancel = cancel_failure.empty() ? "it had already reached the printer"
                                                    : "the print server could not cancel it (" + cancel_failure + ")";
  job.ReportOnce(WithDetails("The card may still print: " + why + ". The job was given up after " +
                                 std::to_string(waited) + " seconds, but " + cancel +
                                 ". Do not print the card again before you have checked the printer.",
                             reason.details));
  job.properties.print_status = 0;
  RecordOutcome& outcome = job.properties.outcome;
  outcome.kind = RecordOutcome::Kind::MayStillPrint;
  outcome.reason = why;
  outcome.details = cancel_failure.empty() ? reason.details : cancel_failure;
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
  WaitWindow window(job.services.ui, limit_seconds);
  ServerWords reason{"the print server did not finish the job in time", {}};
  for (;;) {
    try {
      const std::int16_t status = manager.GetJobStatus(job_id);
      if (status == outside::kJobFinished) {
        job.properties.print_status = 1;
        job.properties.outcome.kind = RecordOutcome::Kind::Printed;
        ReportPageActivity(PageActivity::CardPrinted, "print-server job " + std::to_string(job_id));
        return;
      }
      if (status == outside::kJobAborted || status == outside::kJobCanceled) {
        ServerWords why = AskReason(manager, job_id).value_or(ServerWords{"the print server ended the job", {}});
        why.text = WithoutPromise(why.text);
        job.ReportOnce("The card was not printed: " + why.ForMessage());
        job.NotPrinted(why.text, why.details);
        return;
      }
      if (auto why = AskReason(manager, job_id)) {
        reason = std::move(*why);
        window.Show(reason.text);
      }
    } catch (const ComError& failure) {
      job.ReportOnce("GetJobStatus: " + WordsOf(failure).ForMessage());
      job.properties.print_status = 0;
    }
    clock.SleepMs(kPollMs);
    const std::uint64_t waited = clock.NowMs() / 1000 - start;
    window.Waited(waited);
    if (waited > limit_seconds || window.GivenUp()) {
      GiveUp(job, manager, job_id, reason, waited);
      return;
    }
  }
}

}  // namespace lumbra
