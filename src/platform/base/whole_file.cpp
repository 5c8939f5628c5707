/*
 * Replaces a file's whole content in one step. ReplacementFile::Create or CreateIn opens a hidden
 * temporary in the target's folder, Write fills it, and Commit flushes it and renames it over the
 * target. Abandon, which the destructor and move-assignment also run, removes an uncommitted
 * temporary. Each temporary's name carries its writer's pid, the writer's process start ticks and
 * a counter, so WriterOf and WriterRuns can tell whether the writer still lives, and
 * SweepAbandonedTemporaries removes the ones whose writer is gone. Once SetTemporaryJournal has
 * named a folder, Note records each temporary there as a symbolic link, and Unnote removes that
 * link.
 */
#include "platform/base/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/files.h"
#include "platform/base/page_activity.h"
#include "platform/process/process_stat.h"

namespace lumbra {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMarker = ".lumbra-";
constexpr std::string_view kSuffix = ".tmp";
// Room for the marker, the numbers and the suffix within a name of 255 bytes.
constexpr std::size_t kLongestKeptName = 180;

// The pid alone could belong to a later process that reused it. The start ticks tell that process
// apart from the writer.
struct WriterId {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
};

// Looked up once per process (again in a child that a fork made).
WriterId ThisWriter() {
  static std::mutex mutex;
  static WriterId writer;
  std::lock_guard lock(mutex);
  if (writer.pid != ::getpid()) {
    writer.pid = ::getpid();
    const std::optional<ProcessStat> stat = ReadProcessStat(writer.pid);
    // When the process stat cannot be read, start_ticks is 0, and that 0 goes into the names.
    writer.start_ticks = stat ? stat->start_ticks : 0;
  }
  return writer;
}

bool WriterRuns(const WriterId& writer) {
  const std::optional<ProcessStat> stat = ReadProcessStat(writer.pid);
  // The writer counts as running only when the same pid is alive and started at the same tick.
  // Temporaries of a pid that was reused later therefore count as abandoned.
  return stat && stat->Running() && stat->start_ticks == writer.start_ticks;
}

std::optional<WriterId> WriterOf(std::string_view name) {
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(kSuffix)) return std::nullopt;
  // rfind takes the last marker, so a target name that itself holds ".lumbra-" still parses. A
  // marker at 0 would leave no target name.
  const std::size_t marker = name.rfind(kMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  std::string_view numbers = name.substr(marker + kMarker.size());
  numbers.remove_suffix(kSuffix.size());
  std::uint64_t values[3] = {};
  const char* at = numbers.data();
  const char* const end = numbers.data() + numbers.size();
  // Three decimal numbers joined by '-': pid, start ticks and the counter. The counter is checked
  // but not kept. from_chars takes no sign and rejects a value that overflows 64 bits.
  for (int index = 0; index < 3; ++index) {
    const auto [next, error] = std::from_chars(at, end, values[index]);
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
    if (index < 2) {
      if (at == end || *at != '-') return std::nullopt;
      ++at;
    }
  }
  // Trailing text is rejected, and so are pid 0 and values above 0x7FFFFFFF, so the cast to pid_t
  // stays positive.
  if (at != end || values[0] == 0 || values[0] > 0x7FFFFFFF) return std::nullopt;
  return WriterId{static_cast<pid_t>(values[0]), values[1]};
}

// Example: target "kx.ini", pid 4242, start ticks 9001 and counter 0 give
// ".kx.ini.lumbra-4242-9001-0.tmp". The counter is shared by the whole process, so two temporaries
// of one writer never share a name.
std::string TemporaryName(const std::string& target_name) {
  static std::atomic<std::uint64_t> counter{0};
  const WriterId writer = ThisWriter();
  const std::string name = target_name.substr(0, kLongestKeptName);
  return "." + name + std::string(kMarker) + std::to_string(writer.pid) + "-" + std::to_string(writer.start_ticks) +
         "-" + std::to_string(counter++) + std::string(kSuffix);
}

// The folder is read and set under the mutex. While it is empty there is no journal, and Note and
// Unnote do nothing.
struct Journal {
  std::mutex mutex;
  fs::path folder;
};

Journal& TheJournal() {
  static Journal journal;
  return journal;
}

fs::path JournalFolder() {
  Journal& journal = TheJournal();
  std::lock_guard lock(journal.mutex);
  return journal.folder;
}

// The journal's note of a temporary: a symbolic link of the temporary's name to its full path.
void Note(const fs::path& temporary) {
  // A copy of the path is taken under the lock, so the link is made without holding it.
  const fs::path journal = JournalFolder();
  if (journal.empty()) return;
  std::error_code ignored;
  // Failing to make the note is ignored, and the write goes on without one.
  fs::create_symlink(fs::absolute(temporary, ignored), journal / temporary.filename(), ignored);
}

void Unnote(const fs::path& temporary) {
  const fs::path journal = JournalFolder();
  if (!journal.empty()) ::unlink((journal / temporary.filename()).c_str());
}

std::error_code LastError() { return {errno, std::generic_category()}; }

// The rename of a file that must survive a crash survives it only once its folder is written.
void SyncFolder(const FileDescriptor& folder) {
  // folder_ is opened with O_PATH, which does not allow fsync, so a readable descriptor of "." is
  // opened relative to it.
  const FileDescriptor listing(::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing) ::fsync(listing.Get());
}

// What the target is now, when it exists: the entry itself, or, for a link, what the link leads
// to as the file layer resolves it. nullopt for no entry, or a link that leads to nothing (the
// rename then replaces the entry itself); a link that leads where the page may not go is refused
// as opening it would be (`refused`).
std::optional<struct stat> ExistingTarget(const FileDescriptor& folder, const std::string& name, const fs::path& target,
                                          bool& writable, std::error_code& refused) {
  // O_PATH | O_NOFOLLOW opens a symbolic link itself, so fstat shows whether the entry is a link.
  FileDescriptor entry(::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (entry && ::fstat(entry.Get(), &info) == 0 && S_ISLNK(info.st_mode)) {
    entry = FileDescriptor(OpenHostPath(target, O_PATH));
    if (!entry && errno != ENOENT) refused = LastError();
  }
  // For a link, info is refilled from what it leads to, so CreateIn's regular-file and read-only
  // checks judge the file the link leads to. ENOENT, a dangling link, counts as no target.
  if (!entry || ::fstat(entry.Get(), &info) != 0) return std::nullopt;
  // Not ours to write for other reasons than its mode (another user's file).
  writable = ::faccessat(entry.Get(), "", W_OK, AT_EMPTY_PATH | AT_EACCESS) == 0;
  return info;
}

}  // namespace

std::optional<ReplacementFile> ReplacementFile::Create(const fs::path& target, std::error_code& error,
                                                       std::optional<mode_t> mode) {
  error.clear();
  std::string name = target.filename().string();
  // A target with no usable file name (empty, "." or "..") is reported as ENOENT.
  if (name.empty() || name == "." || name == "..") {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // The folder is resolved once, as an O_PATH descriptor. Later openat, renameat and unlinkat
  // calls work relative to it.
  FileDescriptor folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    error = LastError();
    return std::nullopt;
  }
  return CreateIn(std::move(folder), std::move(name), target, error, mode);
}

std::optional<ReplacementFile> ReplacementFile::CreateIn(FileDescriptor folder, std::string name, const fs::path& target,
                                                         std::error_code& error, std::optional<mode_t> mode) {
  error.clear();
  bool writable = true;
  const std::optional<struct stat> existing = ExistingTarget(folder, name, target, writable, error);
  if (error) return std::nullopt;
  // A directory gives EISDIR, and any other non-regular entry gives kNotRegularFileError.
  if (existing && !S_ISREG(existing->st_mode)) {
    error = {S_ISDIR(existing->st_mode) ? EISDIR : kNotRegularFileError, std::generic_category()};
    return std::nullopt;
  }
  // Read-only by the common rule, which holds for root too.
  if (existing && (IsReadOnlyMode(existing->st_mode) || !writable)) {
    error = std::make_error_code(std::errc::permission_denied);
    return std::nullopt;
  }
  const fs::path folder_path = target.parent_path();
  // O_EXCL fails with EEXIST when a name is taken, and the next try draws a new counter. After 100
  // collisions the result is nullopt, with error still file_exists. The note is written before the
  // file is created, so a temporary on disk always has its note.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = TemporaryName(name);
    Note(folder_path / temporary);
    // O_NOFOLLOW refuses a symbolic link found at the temporary's name.
    FileDescriptor file(::openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 kNewFileMode));
    if (file) {
      // An explicit mode wins. Otherwise the temporary copies the existing target's permission
      // bits, so the rename keeps them, and a new file keeps kNewFileMode.
      if (mode) {
        ::fchmod(file.Get(), *mode);
      } else if (existing) {
        ::fchmod(file.Get(), existing->st_mode & 07777);
      }
      return ReplacementFile(target, std::move(folder), std::move(name), std::move(temporary), std::move(file));
    }
    error = LastError();
    Unnote(folder_path / temporary);
    // Any error other than a name collision ends the attempt at once.
    if (error != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

ReplacementFile::ReplacementFile(fs::path target, FileDescriptor folder, std::string name, std::string temporary,
                                 FileDescriptor file)
    : target_(std::move(target)),
      folder_(std::move(folder)),
      name_(std::move(name)),
      temporary_(std::move(temporary)),
      file_(std::move(file)) {}

// Emptying the other object's temporary_ makes its Abandon remove nothing.
ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      file_(std::move(other.file_)) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    // This object's own temporary is removed before it takes over the other's.
    Abandon();
    target_ = std::move(other.target_);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    temporary_ = std::exchange(other.temporary_, std::string());
    file_ = std::move(other.file_);
  }
  return *this;
}

ReplacementFile::~ReplacementFile() { Abandon(); }

void ReplacementFile::Abandon() {
  // The file is closed first. An empty temporary_ means the temporary was committed, abandoned or
  // moved away, so there is nothing to remove.
  file_ = FileDescriptor();
  if (temporary_.empty()) return;
  ::unlinkat(folder_.Get(), temporary_.c_str(), 0);
  Unnote(Temporary());
  temporary_.clear();
}

std::error_code ReplacementFile::Write(std::string_view bytes) {
  if (!file_) return std::make_error_code(std::errc::bad_file_descriptor);
  // The loop resumes after a partial write or EINTR. A write of zero bytes is reported as no space
  // on the device.
  while (!bytes.empty()) {
    const ssize_t written = ::write(file_.Get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return LastError();
    if (written == 0) return std::make_error_code(std::errc::no_space_on_device);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code ReplacementFile::Finish(Durability durability) {
  // Finish closes file_ but keeps temporary_, so calling it again returns success, and Commit
  // after Finish goes straight to the rename. With both empty, the temporary was already committed
  // or abandoned.
  if (!file_) return temporary_.empty() ? std::make_error_code(std::errc::bad_file_descriptor) : std::error_code();
  std::error_code error;
  // Under Machine durability the data reaches the disk before the rename makes it the target.
  if (durability == Durability::Machine && ::fsync(file_.Get()) != 0) error = LastError();
  // Release hands the descriptor over so that it is closed only here. A close failure is reported
  // unless fsync already failed.
  if (::close(file_.Release()) != 0 && !error) error = LastError();
  // On any error the temporary is removed, and the target stays as it was.
  if (error) Abandon();
  return error;
}

std::error_code ReplacementFile::Commit(Durability durability) {
  std::error_code error = Finish(durability);
  // The rename happens within one folder, so readers see either the old content or the new.
  if (!error && ::renameat(folder_.Get(), temporary_.c_str(), folder_.Get(), name_.c_str()) != 0) error = LastError();
  if (error) {
    Abandon();
    return error;
  }
  Unnote(Temporary());
  // Clearing temporary_ makes the destructor's Abandon do nothing.
  temporary_.clear();
  if (durability == Durability::Machine) SyncFolder(folder_);
  if (page_write_) ReportPageActivity(PageActivity::FileWritten, target_.string());
  return {};
}

// No mode is passed, so an existing target keeps its permission bits. When Write fails, the
// optional is destroyed on return, and its destructor abandons the temporary.
std::error_code ReplaceFileWhole(const fs::path& target, std::string_view bytes, Durability durability) {
  std::error_code error;
  std::optional<ReplacementFile> file = ReplacementFile::Create(target, error);
  if (!file) return error;
  if ((error = file->Write(bytes))) return error;
  return file->Commit(durability);
}

void SetTemporaryJournal(const fs::path& journal) {
  std::error_code ignored;
  // Errors here are ignored. The folder is recorded anyway, and a note in a missing folder then
  // fails silently.
  fs::create_directories(journal, ignored);
  fs::permissions(journal, fs::perms::owner_all, ignored);
  Journal& state = TheJournal();
  std::lock_guard lock(state.mutex);
  state.folder = journal;
}

bool IsReplacementTemporaryName(std::string_view name) { return WriterOf(name).has_value(); }

void SweepAbandonedTemporaries(const fs::path& journal, std::initializer_list<fs::path> folders) {
  // An entry is abandoned when its name parses as a temporary's and its writer no longer runs.
  const auto abandoned = [](const fs::path& entry) {
    const std::optional<WriterId> writer = WriterOf(entry.filename().string());
    return writer && !WriterRuns(*writer);
  };
  std::error_code error;
  if (!journal.empty()) {
    for (fs::directory_iterator it(journal, error), end; !error && it != end; it.increment(error)) {
      if (!abandoned(it->path())) continue;
      // Only the temporary the note names is removed, whatever else the link may point at.
      std::error_code unreadable;
      const fs::path temporary = fs::read_symlink(it->path(), unreadable);
      if (!unreadable && temporary.filename() == it->path().filename()) ::unlink(temporary.c_str());
      ::unlink(it->path().c_str());
    }
  }
  for (const fs::path& folder : folders) {
    error.clear();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      // In each listed folder, every matching entry that is not a directory is unlinked. No note
      // is needed for this, so temporaries never noted are found too. A listing error ends the
      // scan of that folder only.
      if (abandoned(it->path()) && !it->is_directory()) ::unlink(it->path().c_str());
    }
  }
}

}  // namespace lumbra
