/*
 * Keeps a per-thread pointer to the limits in force; each ScopedCallerLimits swaps in its own and
 * restores the previous, so scopes nest and must end in reverse order.
 */
#include "platform/base/caller_limits.h"

namespace lumbra {
namespace {

const CallerLimits kNoLimits;
thread_local const CallerLimits* current_limits = &kNoLimits;

}  // namespace

const CallerLimits& CurrentCallerLimits() { return *current_limits; }

ScopedCallerLimits::ScopedCallerLimits(const CallerLimits& limits) : previous_(current_limits) {
  current_limits = &limits;
}

ScopedCallerLimits::~ScopedCallerLimits() { current_limits = previous_; }

std::string OverCallerLimit(std::uint64_t size, std::uint64_t limit, const char* what, const char* setting) {
  // OverCallerLimit(5000, 4096, "read", "--max-file-read") gives "5000 bytes, more than the 4096 a
  // page may read (the agent's --max-file-read)".
  return std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " a page may " + what +
         " (the agent's " + setting + ")";
}

}  // namespace lumbra
