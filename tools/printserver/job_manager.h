#pragma once
// JobManager: the state of a print job, as CUPS keeps it.
#include <cstdint>

#include "platform/automation/dispatch.h"
#include "platform/base/services.h"

namespace lumbra::printsrv {

class JobManager : public DispatchObject {
 public:
  explicit JobManager(Services&) {}
  const DispatchTable& Dispatch() const override;

  // 3 completed, 4 aborted, 5 canceled, 1 not finished; an unknown job is a failure.
  std::int16_t GetJobStatus(std::int32_t job) const;
};

}  // namespace lumbra::printsrv
