#pragma once
// GetJobStatus's answer for a CUPS job state: 3 completed, 4 aborted, 5 canceled, and 1 (not
// finished) while it is pending, held, processing or stopped.
#include <cups/ipp.h>

#include <cstdint>

namespace lumbra::printsrv {

std::int16_t JobStatusOf(ipp_jstate_t state);

}  // namespace lumbra::printsrv
