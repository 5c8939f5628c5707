#pragma once
// Each operator's record of what pages did through the agent: connections (origin, time),
// classes created, files read, written and deleted through a component, cards printed. One
// line per event, appended to <root>/run/agent/activity.log (mode 0600; it lies in the root's
// own state, which no page's folders reach). Past max_bytes the file becomes activity.log.1,
// the older ones move up a number, and the one past `keep` goes.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/page_activity.h"
#include "platform/base/root.h"

namespace lumbra {

struct ActivityEntry {
  std::string time;  // "2026-12-13T10:04:05Z"
  std::string origin;
  std::string event;  // connected, closed, created, read, wrote, deleted, printed
  std::string what;
};

class ActivityLog {
 public:
  explicit ActivityLog(std::filesystem::path file, std::uint64_t max_bytes = std::uint64_t{1} << 20, int keep = 3);

  // Appends one line. The agent goes on when it cannot (a full disk): `Record` returns the
  // reason, once per kind of failure, and "" otherwise.
  std::string Record(std::string_view origin, std::string_view event, std::string_view what);

  const std::filesystem::path& File() const { return file_; }

 private:
  void RotateIfFull(std::uint64_t adding);

  std::filesystem::path file_;
  std::uint64_t max_bytes_;
  int keep_;
  std::mutex mutex_;
  std::string last_failure_;
};

std::filesystem::path ActivityLogFile(const RootLayout& root);

// Now in UTC, as "2026-12-13T10:04:05Z": the time of the record and of the agent's log lines.
std::string UtcNow();

// "read", "wrote", ...
std::string_view ActivityName(PageActivity activity);

// The entries of the file and its rotated ones, oldest first: those of `origin` (any when
// empty) at or after `since` (a time of the form 2026-12-13, 2026-12-13T10:04 or
// 2026-12-13T10:04:05Z; any when empty).
std::vector<ActivityEntry> ReadActivity(const std::filesystem::path& file, std::string_view origin,
                                        std::string_view since, int keep = 3);

// Whether `since` is a time ReadActivity takes.
bool IsActivityTime(std::string_view since);

}  // namespace lumbra
