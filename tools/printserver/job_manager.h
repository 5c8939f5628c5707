#pragma once
// JobManager: the state of a print job, as CUPS keeps it, why it is there, and giving it up.
#include <cstdint>
#include <string>

#include "platform/automation/dispatch.h"
#include "platform/base/services.h"

namespace lumbra::printsrv {

class JobManager : public DispatchObject {
 public:
  explicit JobManager(Services& services) : services_(services) {}
  const DispatchTable& Dispatch() const override;

  // 3 completed, 4 aborted, 5 canceled, 1 not finished; an unknown job is a failure.
  std::int16_t GetJobStatus(std::int32_t job) const;
  // Cancels the job and waits, bounded, until CUPS has ended it. 5: cancelled before it reached
  // the printer, so no card comes out; 6: it had reached the printer, so a card may still come
  // out; 3 or 4: it had completed or aborted by itself first.
  std::int16_t CancelJob(std::int32_t job) const;
  // Why the job is where it is, in words for the operator, then a line break and CUPS's words.
  std::string JobReason(std::int32_t job) const;

 private:
  Services& services_;
};

}  // namespace lumbra::printsrv
