/*
 * Appends tab-separated event lines to a size-capped log with numbered rotation, and reads them
 * back filtered. Record builds a four-field line (UTC time, origin, event, what). Then, under the
 * mutex, it rotates the files when that line would pass the cap and appends it with one write.
 * ReadActivity walks the rotated files from the highest number down to the live one, so entries
 * come out oldest first.
 */
#include "host/activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

namespace lumbra {
namespace {

namespace fs = std::filesystem;

// A field as one line holds it: no tab, line break or other control character.
std::string Field(std::string_view text) {
  std::string field;
  // Text is cut to 1000 characters, and each byte below 0x20 and DEL becomes '?', so a tab or line
  // break cannot add a field or a line; empty text is written as "-".
  for (const char c : text.substr(0, 1000)) field += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return field.empty() ? "-" : field;
}

fs::path Rotated(const fs::path& file, int number) { return file.string() + "." + std::to_string(number); }

// Keeps empty pieces: n tabs give n+1 fields, and a line with no tab gives one field.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  for (std::size_t at = 0;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

}  // namespace

ActivityLog::ActivityLog(fs::path file, std::uint64_t max_bytes, int keep)
    : file_(std::move(file)), max_bytes_(max_bytes), keep_(keep) {}

// A file that cannot be stat'ed, such as one not there yet, is not rotated. At the 1048576-byte
// default, a 1048500-byte file plus a 100-byte line is over the cap. The highest number is then
// removed, the others move up one, and the live file becomes ".1". Errors are ignored so recording
// goes on.
void ActivityLog::RotateIfFull(std::uint64_t adding) {
  struct stat info {};
  if (::stat(file_.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) + adding <= max_bytes_) return;
  std::error_code ignored;
  fs::remove(Rotated(file_, keep_), ignored);
  for (int number = keep_ - 1; number >= 1; --number) fs::rename(Rotated(file_, number), Rotated(file_, number + 1), ignored);
  fs::rename(file_, Rotated(file_, 1), ignored);
}

std::string ActivityLog::Record(std::string_view origin, std::string_view event, std::string_view what) {
  const std::string line = UtcNow() + "\t" + Field(origin) + "\t" + Field(event) + "\t" + Field(what) + "\n";
  std::lock_guard lock(mutex_);
  std::error_code error;
  fs::create_directories(file_.parent_path(), error);
  RotateIfFull(line.size());
  // O_APPEND puts the one write at the end, O_NOFOLLOW refuses a symlink in the file's place, and
  // 0600 applies only when the file is created.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  std::string failure;
  if (fd < 0) {
    failure = "cannot open " + file_.string() + ": " + std::strerror(errno);
  } else {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      failure = "cannot write " + file_.string() + ": " + std::strerror(errno);
    }
    ::close(fd);
  }
  // A failure repeating the last one's text returns "", so each kind is reported once; a success
  // stores "", so a later failure is reported again.
  if (failure == last_failure_) return "";
  last_failure_ = failure;
  return failure;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return stamp;
}

fs::path ActivityLogFile(const RootLayout& root) { return root.RunDir() / "agent" / "activity.log"; }

std::string_view ActivityName(PageActivity activity) {
  switch (activity) {
    case PageActivity::ClassCreated: return "created";
    case PageActivity::FileRead: return "read";
    case PageActivity::FileWritten: return "wrote";
    case PageActivity::FileDeleted: return "deleted";
    case PageActivity::CardPrinted: return "printed";
  }
  return "?";
}

// Takes any prefix of the shape from 10 to 20 characters, with each 'd' a digit and every other
// position its literal character.
bool IsActivityTime(std::string_view since) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (since.size() > kShape.size() || since.size() < 10) return false;
  for (std::size_t i = 0; i < since.size(); ++i) {
    const bool digit = since[i] >= '0' && since[i] <= '9';
    if (kShape[i] == 'd' ? !digit : since[i] != kShape[i]) return false;
  }
  return true;
}

std::vector<ActivityEntry> ReadActivity(const fs::path& file, std::string_view origin, std::string_view since, int keep) {
  std::vector<ActivityEntry> entries;
  for (int number = keep; number >= 0; --number) {
    std::ifstream in(number == 0 ? file : Rotated(file, number));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields = Split(line);
      if (fields.size() != 4) continue;  // a line cut short by a full disk
      ActivityEntry entry{fields[0], fields[1], fields[2], fields[3] == "-" ? "" : fields[3]};
      if (!origin.empty() && entry.origin != origin) continue;
      // The times share one shape, so that text order is time order.
      if (!since.empty() && entry.time.compare(0, since.size(), since) < 0) continue;
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

}  // namespace lumbra
