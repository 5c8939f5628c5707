#include "job_status.h"

#include "printserver/outside_classes.h"

namespace lumbra::printsrv {

std::int16_t JobStatusOf(ipp_jstate_t state) {
  switch (state) {
    case IPP_JSTATE_COMPLETED: return outside::kJobFinished;
    case IPP_JSTATE_ABORTED: return outside::kJobAborted;
    case IPP_JSTATE_CANCELED: return outside::kJobCanceled;
    case IPP_JSTATE_PENDING:
    case IPP_JSTATE_HELD:
    case IPP_JSTATE_PROCESSING:
    case IPP_JSTATE_STOPPED: break;
  }
  return outside::kJobNotFinished;
}

}  // namespace lumbra::printsrv
