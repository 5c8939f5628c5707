#include "platform/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/base/file_errors.h"
#include "platform/base/page_activity.h"
#include "platform/base/page_folders.h"
#include "platform/base/text.h"
#include "platform/base/whole_file.h"
#include "platform/base/wildcard.h"
#include "platform/base/win_path.h"

namespace lumbra {
namespace fs = std::filesystem;
namespace {

// The current folder, as a host path. Process-wide, like the platform's, for `lumbra run`.
struct CurrentFolderState {
  std::mutex mutex;
  fs::path folder;

  CurrentFolderState() {
    std::error_code error;
    folder = fs::current_path(error);
    if (error) folder = "/";
  }
};

CurrentFolderState& CurrentState() {
  static CurrentFolderState state;
  return state;
}

// The page's own current folder while a page's call runs, else the process's.
fs::path CurrentHostFolder() {
  if (const PageFolders* page = CurrentPageFolders()) return page->Current();
  CurrentFolderState& state = CurrentState();
  std::lock_guard lock(state.mutex);
  return state.folder;
}

// `host` opened as open(2) would, but beneath the page's folders while a page's call runs on
// this thread. Close-on-exec; -1 with errno.
int OpenHost(const fs::path& host, int flags, mode_t mode = 0) {
  if (host.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (const PageFolders* page = CurrentPageFolders()) return page->Open(host, flags, mode);
  return ::open(host.c_str(), flags | O_CLOEXEC, mode);
}

// The folder `host` lies in, opened (O_PATH) as OpenHost would, and `name`, its last name: an
// *at call on that one name cannot be led anywhere else.
FileDescriptor OpenParentHost(const fs::path& host, std::string& name) {
  if (const PageFolders* page = CurrentPageFolders()) return FileDescriptor(page->OpenParent(host, name));
  name = host.filename().string();
  if (name.empty() || name == "." || name == "..") {
    errno = ENOENT;
    return FileDescriptor();
  }
  return FileDescriptor(::open(host.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// What `host` is, links followed; nullopt when it cannot be reached.
std::optional<struct stat> StatHost(const fs::path& host) {
  const FileDescriptor fd(OpenHost(host, O_PATH));
  struct stat info {};
  if (!fd || ::fstat(fd.Get(), &info) != 0) return std::nullopt;
  return info;
}

// The entry `name` in `folder` itself, a link not followed.
bool EntryExists(const FileDescriptor& folder, const std::string& name) {
  struct stat info {};
  return folder && ::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool HostExists(const fs::path& host) {
  std::string name;
  return EntryExists(OpenParentHost(host, name), name);
}

bool HostIsFolder(const fs::path& host) { return FileDescriptor(OpenHost(host, O_PATH | O_DIRECTORY)).Get() >= 0; }

bool IsReadOnlyFile(const struct stat& info) { return !S_ISDIR(info.st_mode) && IsReadOnlyMode(info.st_mode); }

bool HostIsReadOnly(const fs::path& host) {
  const std::optional<struct stat> info = StatHost(host);
  return info && IsReadOnlyFile(*info);
}

// The name of an entry as component text, when the host name can be spelled in the code page.
std::optional<std::string> AnsiName(const std::string& host_name) {
  std::string ansi = AnsiFromUtf8(host_name);
  if (Utf8FromAnsi(ansi) != host_name) return std::nullopt;
  return ansi;
}

// Entries of an open folder whose names the code page can spell (component text, with the
// host name), sorted without regard to case so that the choice between several matches is
// stable.
std::vector<std::pair<std::string, std::string>> ListFolder(const FileDescriptor& folder) {
  std::vector<std::pair<std::string, std::string>> entries;
  const int listing = folder ? ::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    return entries;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string host_name = entry->d_name;
    if (host_name == "." || host_name == "..") continue;
    if (std::optional<std::string> name = AnsiName(host_name)) entries.emplace_back(std::move(*name), host_name);
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const std::string upper_a = UpperAnsi(a.first);
    const std::string upper_b = UpperAnsi(b.first);
    return upper_a != upper_b ? upper_a < upper_b : a.first < b.first;
  });
  return entries;
}

std::optional<fs::path> FindNoCase(const fs::path& folder, std::string_view ansi_name) {
  for (const auto& [name, host_name] : ListFolder(FileDescriptor(OpenHost(folder, O_PATH | O_DIRECTORY)))) {
    if (EqualsNoCase(name, ansi_name)) return folder / host_name;
  }
  return std::nullopt;
}

bool IsBelow(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// The errno that refuses an entry that is not a regular file: a folder, a pipe, a device or a
// socket; 0 for a regular file or none.
int NotRegularError(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return 0;
  return S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFileError;
}

// A stream on an open descriptor, which it takes: the stream reopens the very file the
// descriptor holds (its /proc name), never the name again.
template <typename Stream>
Stream StreamOn(int fd, std::ios::openmode mode) {
  Stream stream;
  if (fd < 0) {
    const int error = errno;
    stream.setstate(std::ios::failbit);
    errno = error;
    return stream;
  }
  stream.open("/proc/self/fd/" + std::to_string(fd), mode);
  const int error = errno;
  ::close(fd);
  errno = error;
  return stream;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The rest of `from` appended to `to`; an error_code from errno on failure.
std::error_code CopyBytes(int from, int to) {
  std::vector<char> block(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(from, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FileError(errno);
    if (got == 0) return {};
    if (!WriteAll(to, block.data(), static_cast<std::size_t>(got))) return FileError(errno ? errno : EIO);
  }
}

// `source` copied into the new entry `name` of `folder` (kNewFileMode); the entry is removed
// again when the copy fails.
std::error_code CopyInto(int source, const FileDescriptor& folder, const std::string& name) {
  FileDescriptor target(::openat(folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 kNewFileMode));
  if (!target) return FileError(errno);
  // A copy is a new file like any other, whatever its source allowed: a backup of a
  // read-only picture must not block the next backup.
  ::fchmod(target.Get(), kNewFileMode);
  std::error_code error = CopyBytes(source, target.Get());
  if (!error && ::close(target.Release()) != 0) error = FileError(errno);
  if (error) ::unlinkat(folder.Get(), name.c_str(), 0);
  return error;
}

// The host path of an operation's operand. An empty name names nothing, as on the platform
// (only a find pattern's empty folder part means the current folder).
fs::path Operand(const FileSystem& files, std::string_view path) {
  return path.empty() ? fs::path() : files.HostPath(path);
}

}  // namespace

bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

FileSystem::FileSystem(fs::path root) : root_(std::move(root)) {}

fs::path FileSystem::HostPath(std::string_view path) const {
  // The drive folder a path inside the root's drive folders belongs to, if any.
  const auto drive_of = [this](const fs::path& host) -> std::optional<fs::path> {
    if (!IsBelow(host, root_)) return std::nullopt;
    const fs::path relative = host.lexically_relative(root_);
    if (relative.empty() || relative == ".") return std::nullopt;
    const std::string first = relative.begin()->string();
    if (first.size() == 7 && first.starts_with("drive_")) return root_ / first;
    return std::nullopt;
  };

  fs::path result;  // where resolution starts
  fs::path floor;   // ".." never climbs above this, as on a drive root
  std::string_view rest = path;
  if (win_path::HasDriveLetter(path)) {
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    result = floor = root_ / (std::string("drive_") + letter);
    rest = path.substr(2);
  } else if (!path.empty() && path[0] == '/') {
    result = floor = "/";
  } else if (!path.empty() && path[0] == '\\') {
    result = floor = drive_of(CurrentHostFolder()).value_or(root_ / "drive_c");
  } else {
    result = CurrentHostFolder();
    floor = drive_of(result).value_or("/");
  }

  for (std::string_view component : win_path::Components(rest)) {
    if (component == ".") continue;
    if (component == "..") {
      if (result != floor) result = result.parent_path();
      continue;
    }
    fs::path exact = result / Utf8FromAnsi(component);
    const PageFolders* page = CurrentPageFolders();
    if (HostExists(exact)) {
      result = std::move(exact);
    } else if (std::optional<std::string> entry = page ? page->FolderPathEntry(result, component) : std::nullopt) {
      result /= *entry;
    } else if (!HostIsFolder(result)) {
      result = std::move(exact);
    } else {
      result = FindNoCase(result, component).value_or(std::move(exact));
    }
  }
  return result;
}

std::string FileSystem::CurrentFolder() { return AnsiFromUtf8(CurrentHostFolder().string()); }

std::error_code FileSystem::SetCurrentFolder(std::string_view folder) const {
  fs::path host = Operand(*this, folder);
  const FileDescriptor opened(OpenHost(host, O_PATH | O_DIRECTORY));
  if (!opened) return std::make_error_code(errno == EACCES ? std::errc::permission_denied : std::errc::no_such_file_or_directory);
  if (PageFolders* page = CurrentPageFolders()) {
    if (!page->MayBeCurrent(host)) return std::make_error_code(std::errc::permission_denied);
    page->SetCurrent(std::move(host));
    return {};
  }
  CurrentFolderState& state = CurrentState();
  std::lock_guard lock(state.mutex);
  state.folder = std::move(host);
  return {};
}

std::optional<std::string> FileSystem::FindFirst(std::string_view pattern) const {
  const std::string_view folder_part = win_path::FolderPart(pattern);
  const std::string_view name_pattern = pattern.substr(folder_part.size());
  if (name_pattern.empty()) return std::nullopt;
  const FileDescriptor folder(OpenHost(HostPath(folder_part), O_PATH | O_DIRECTORY));
  for (const auto& [name, host_name] : ListFolder(folder)) {
    if (MatchesWildcard(name_pattern, name)) return name;
  }
  return std::nullopt;
}

bool FileSystem::Exists(std::string_view path) const { return HostExists(Operand(*this, path)); }

bool FileSystem::IsFolder(std::string_view path) const { return HostIsFolder(Operand(*this, path)); }

std::optional<std::uint64_t> FileSystem::Size(std::string_view path) const {
  const std::optional<struct stat> info = StatHost(Operand(*this, path));
  if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info->st_size);
}

bool FileSystem::IsReadOnly(std::string_view path) const { return HostIsReadOnly(Operand(*this, path)); }

std::error_code FileSystem::Copy(std::string_view from, std::string_view to, bool fail_if_exists) const {
  const fs::path target = Operand(*this, to);
  if (target.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  const FileDescriptor source(OpenRegularFile(Operand(*this, from), O_RDONLY));
  if (!source) return FileError(errno);
  std::string name;
  const FileDescriptor folder = OpenParentHost(target, name);
  if (!folder) return FileError(errno);
  if (EntryExists(folder, name)) {
    if (fail_if_exists) return std::make_error_code(std::errc::file_exists);
    struct stat existing {}, copied {};
    if (::fstatat(folder.Get(), name.c_str(), &existing, 0) == 0) {
      if (S_ISDIR(existing.st_mode)) return std::make_error_code(std::errc::is_a_directory);
      if (IsReadOnlyMode(existing.st_mode)) return std::make_error_code(std::errc::permission_denied);
      if (::fstat(source.Get(), &copied) == 0 && copied.st_dev == existing.st_dev && copied.st_ino == existing.st_ino) {
        return std::make_error_code(std::errc::device_or_resource_busy);
      }
    }
  }
  if (fail_if_exists) {
    const std::error_code error = CopyInto(source.Get(), folder, name);
    if (!error) ReportPageActivity(PageActivity::FileWritten, target.string());
    return error;
  }
  // Copy beside the target and rename over it, so a failed copy leaves the old target intact
  // and a reader of the target never meets half a copy. It is made in the folder just checked.
  std::error_code error;
  std::optional<ReplacementFile> copy = ReplacementFile::CreateIn(
      FileDescriptor(::fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0)), name, target, error, kNewFileMode);
  if (!copy) return error;
  if ((error = CopyBytes(source.Get(), copy->Descriptor()))) return error;
  if ((error = copy->Commit(Durability::Machine))) return error;
  ReportPageActivity(PageActivity::FileWritten, target.string());
  return {};
}

std::error_code FileSystem::Delete(std::string_view path) const {
  std::string name;
  const FileDescriptor folder = OpenParentHost(Operand(*this, path), name);
  if (!folder) return FileError(errno == EACCES ? EACCES : ENOENT);
  struct stat entry {}, file {};
  if (::fstatat(folder.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return FileError(ENOENT);
  if (S_ISDIR(entry.st_mode)) return std::make_error_code(std::errc::is_a_directory);  // folders are not files
  if (::fstatat(folder.Get(), name.c_str(), &file, 0) == 0 && IsReadOnlyFile(file)) {
    return std::make_error_code(std::errc::permission_denied);
  }
  if (::unlinkat(folder.Get(), name.c_str(), 0) != 0) return FileError(errno);
  ReportPageActivity(PageActivity::FileDeleted, Operand(*this, path).string());
  return {};
}

std::error_code FileSystem::Rename(std::string_view from, std::string_view to) const {
  std::string from_name, to_name;
  const FileDescriptor from_folder = OpenParentHost(Operand(*this, from), from_name);
  if (!from_folder) return FileError(errno);
  const FileDescriptor to_folder = OpenParentHost(Operand(*this, to), to_name);
  if (!to_folder) return FileError(errno);
  if (::renameat(from_folder.Get(), from_name.c_str(), to_folder.Get(), to_name.c_str()) != 0) return FileError(errno);
  ReportPageActivity(PageActivity::FileWritten, Operand(*this, to).string() + " (renamed from " + Operand(*this, from).string() + ")");
  return {};
}

std::error_code FileSystem::CreateFolder(std::string_view path) const {
  std::string name;
  const FileDescriptor parent = OpenParentHost(Operand(*this, path), name);
  if (!parent) return FileError(errno == EACCES ? EACCES : ENOENT);
  if (EntryExists(parent, name)) return std::make_error_code(std::errc::file_exists);
  // Like our files, our folders are the owner's alone (umask aside).
  if (::mkdirat(parent.Get(), name.c_str(), 0700) != 0) return FileError(errno);
  ::fchmodat(parent.Get(), name.c_str(), 0700, 0);
  return {};
}

std::error_code FileSystem::OpenRegular(std::string_view path, int flags, int& fd, mode_t mode) const {
  // An empty name is the current folder here, which refuses as a folder does.
  const int opened = OpenRegularFile(HostPath(path), flags, mode);
  if (opened < 0) return FileError(errno);
  fd = opened;
  return {};
}

int OpenRegularFile(const fs::path& host, int flags, mode_t mode) {
  // Checked before the open as well, so that no device is ever opened.
  if (const std::optional<struct stat> info = StatHost(host)) {
    if (const int error = NotRegularError(*info); error != 0) {
      errno = error;
      return -1;
    }
  } else if (errno != ENOENT || !(flags & O_CREAT)) {
    return -1;
  }
  FileDescriptor fd(OpenHost(host, flags | O_NONBLOCK, mode));
  if (!fd) return -1;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    // Replaced between the check and the open.
    errno = NotRegularError(info);
    return -1;
  }
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  return fd.Release();
}

int OpenHostPath(const fs::path& host, int flags, mode_t mode) { return OpenHost(host, flags, mode); }

std::optional<ReplacementFile> FileSystem::CreateReplacement(std::string_view path, std::error_code& error) const {
  // As OpenRegular: an empty name is the current folder, which refuses as a folder does.
  const fs::path host = HostPath(path);
  std::string name;
  FileDescriptor folder = OpenParentHost(host, name);
  if (!folder) {
    error = FileError(errno);
    return std::nullopt;
  }
  std::optional<ReplacementFile> file = ReplacementFile::CreateIn(std::move(folder), std::move(name), host, error);
  if (file) file->RecordAsPageWrite();
  return file;
}

std::error_code FileSystem::ReplaceWhole(std::string_view path, std::string_view bytes, Durability durability) const {
  std::error_code error;
  std::optional<ReplacementFile> file = CreateReplacement(path, error);
  if (!file) return error;
  if ((error = file->Write(bytes))) return error;
  return file->Commit(durability);
}

std::ifstream FileSystem::OpenForReading(std::string_view path) const {
  return StreamOn<std::ifstream>(OpenRegularFile(Operand(*this, path), O_RDONLY), std::ios::in | std::ios::binary);
}

std::ofstream FileSystem::OpenForWriting(std::string_view path) const {
  // A new file is made with kNewFileMode; an existing one keeps its mode unless it is
  // read-only, which refuses the write.
  const fs::path host = Operand(*this, path);
  if (HostIsReadOnly(host)) {
    errno = EACCES;
    return StreamOn<std::ofstream>(-1, std::ios::out);
  }
  return StreamOn<std::ofstream>(OpenRegularFile(host, O_WRONLY | O_CREAT, kNewFileMode),
                                 std::ios::out | std::ios::binary | std::ios::trunc);
}

}  // namespace lumbra
