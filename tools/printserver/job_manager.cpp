#include "job_manager.h"

#include "cups_client.h"
#include "job_status.h"
#include "platform/automation/com_error.h"
#include "printserver/outside_classes.h"

namespace lumbra::printsrv {

const DispatchTable& JobManager::Dispatch() const {
  static const DispatchTable table =
      DispatchTable::For<JobManager>("IJobManager").Method(8, "GetJobStatus", &JobManager::GetJobStatus, {Arg("JobId")});
  return table;
}

std::int16_t JobManager::GetJobStatus(std::int32_t job) const {
  const std::string source(outside::kJobManager.prog_id);
  try {
    CupsConnection cups;
    const auto state = cups.JobState(job);
    if (!state) throw ComError(E_INVALIDARG, "CUPS knows no print job " + std::to_string(job), source);
    return JobStatusOf(*state);
  } catch (const CupsError& error) {
    throw ComError(E_FAIL, error.what(), source);
  }
}

}  // namespace lumbra::printsrv
