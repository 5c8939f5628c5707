#include "job_manager.h"

#include <chrono>
#include <thread>

#include "cups_client.h"
#include "job_status.h"
#include "platform/automation/com_error.h"
#include "printer_reason.h"
#include "printserver/outside_classes.h"

namespace lumbra::printsrv {
namespace {

// CUPS ends a cancelled job at once, or when its backend has stopped: a few seconds at most.
constexpr auto kCancelLimit = std::chrono::seconds(15);
constexpr auto kCancelPoll = std::chrono::milliseconds(100);

const std::string kSource(outside::kJobManager.prog_id);

JobFacts KnownJob(CupsConnection& cups, std::int32_t job) {
  std::optional<JobFacts> facts = cups.Job(job);
  if (!facts) throw ComError(E_INVALIDARG, "CUPS knows no print job " + std::to_string(job), kSource);
  return *facts;
}

bool Ended(ipp_jstate_t state) { return state >= IPP_JSTATE_CANCELED; }

}  // namespace

const DispatchTable& JobManager::Dispatch() const {
  static const DispatchTable table = DispatchTable::For<JobManager>("IJobManager")
                                         .Method(8, "GetJobStatus", &JobManager::GetJobStatus, {Arg("JobId")})
                                         .Method(9, "CancelJob", &JobManager::CancelJob, {Arg("JobId")})
                                         .Method(10, "JobReason", &JobManager::JobReason, {Arg("JobId")});
  return table;
}

std::int16_t JobManager::GetJobStatus(std::int32_t job) const {
  try {
    CupsConnection cups(services_.registry);
    return JobStatusOf(KnownJob(cups, job).state);
  } catch (const CupsError& error) {
    throw ComError(E_FAIL, error.what(), kSource);
  }
}

std::int16_t JobManager::CancelJob(std::int32_t job) const {
  try {
    CupsConnection cups(services_.registry);
    JobFacts facts = KnownJob(cups, job);
    if (!Ended(facts.state)) {
      try {
        cups.CancelJob(facts.printer, job);
      } catch (const CupsError&) {
        // It may have ended meanwhile; what CUPS tells next decides.
      }
      const auto deadline = std::chrono::steady_clock::now() + kCancelLimit;
      for (facts = KnownJob(cups, job); !Ended(facts.state); facts = KnownJob(cups, job)) {
        if (std::chrono::steady_clock::now() > deadline) return outside::kJobMayStillPrint;
        std::this_thread::sleep_for(kCancelPoll);
      }
    }
    if (facts.state == IPP_JSTATE_CANCELED && facts.reached_printer) return outside::kJobMayStillPrint;
    return JobStatusOf(facts.state);
  } catch (const CupsError& error) {
    throw ComError(E_FAIL, error.what(), kSource);
  }
}

std::string JobManager::JobReason(std::int32_t job) const {
  try {
    CupsConnection cups(services_.registry);
    const JobFacts facts = KnownJob(cups, job);
    const PlainReason reason = DescribeJob(facts, cups.Printer(facts.printer));
    return reason.text + "\n" + reason.details;
  } catch (const CupsError& error) {
    throw ComError(E_FAIL, error.what(), kSource);
  }
}

}  // namespace lumbra::printsrv
