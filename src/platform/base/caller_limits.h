#pragma once
// How much a caller may make a component read into memory or fetch into a file, for the calls
// made on this thread while a scope lives. The agent installs its pages' limits for each
// request; without a scope (`lumbra run`, the operator's own scripts) nothing is capped.
#include <cstdint>
#include <limits>
#include <string>

namespace lumbra {

struct CallerLimits {
  static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t file_read = kUnlimited;  // bytes of a file read whole into memory
  std::uint64_t download = kUnlimited;   // bytes of a download written to a file
};

// The limits in force on this thread: the innermost scope's, or none.
const CallerLimits& CurrentCallerLimits();

class ScopedCallerLimits {
 public:
  explicit ScopedCallerLimits(const CallerLimits& limits);
  ~ScopedCallerLimits();
  ScopedCallerLimits(const ScopedCallerLimits&) = delete;
  ScopedCallerLimits& operator=(const ScopedCallerLimits&) = delete;

 private:
  const CallerLimits* previous_;
};

// "N bytes, more than the M a page may read (the agent's --max-file-read)": the words of a
// refusal, naming the bound and the setting that sets it.
std::string OverCallerLimit(std::uint64_t size, std::uint64_t limit, const char* what, const char* setting);

}  // namespace lumbra
