#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/base/file_errors.h"
#include "platform/base/text.h"
#include "platform/base/whole_file.h"
#include "platform/base/wildcard.h"
#include "platform/base/win_path.h"

namespace lumbra {
namespace fs = std::filesystem;
namespace {

// The current folder, as a host path. Process-wide, like the platform's.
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

fs::path CurrentHostFolder() {
  CurrentFolderState& state = CurrentState();
  std::lock_guard lock(state.mutex);
  return state.folder;
}

bool HostExists(const fs::path& host) {
  std::error_code error;
  return fs::exists(fs::symlink_status(host, error));
}

bool HostIsFolder(const fs::path& host) {
  std::error_code error;
  return fs::is_directory(host, error);
}

bool HostIsReadOnly(const fs::path& host) {
  struct stat info {};
  return !host.empty() && ::stat(host.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && IsReadOnlyMode(info.st_mode);
}

// A copy is a new file like any other, whatever its source allowed: a backup of a read-only
// picture must not block the next backup.
void MakeNewFileMode(const fs::path& copy) {
  std::error_code error;
  fs::permissions(copy, static_cast<fs::perms>(kNewFileMode), error);
}

std::error_code CopyContents(const fs::path& source, ReplacementFile& copy) {
  const int from = OpenRegularFile(source, O_RDONLY);
  if (from < 0) return FileError(errno);
  std::error_code error;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = FileError(errno);
    if (got <= 0 || (error = copy.Write(std::string_view(buffer, static_cast<std::size_t>(got))))) break;
  }
  ::close(from);
  return error;
}

// The name of an entry as component text, when the host name can be spelled in the code page.
std::optional<std::string> AnsiName(const fs::path& entry) {
  const std::string host_name = entry.filename().string();
  std::string ansi = AnsiFromUtf8(host_name);
  if (Utf8FromAnsi(ansi) != host_name) return std::nullopt;
  return ansi;
}

// Entries of a folder whose names the code page can spell, sorted without regard to case so
// that the choice between several matches is stable.
std::vector<std::pair<std::string, fs::path>> ListFolder(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (std::optional<std::string> name = AnsiName(it->path())) entries.emplace_back(std::move(*name), it->path());
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const std::string upper_a = UpperAnsi(a.first);
    const std::string upper_b = UpperAnsi(b.first);
    return upper_a != upper_b ? upper_a < upper_b : a.first < b.first;
  });
  return entries;
}

std::optional<fs::path> FindNoCase(const fs::path& folder, std::string_view ansi_name) {
  for (const auto& [name, host] : ListFolder(folder)) {
    if (EqualsNoCase(name, ansi_name)) return host;
  }
  return std::nullopt;
}

bool IsBelow(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// The errno that refuses an existing entry that is not a regular file, or 0.
int NotRegularError(const fs::path& host) {
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return 0;
  return S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFileError;
}

// Why `host` is not a regular file to read: missing, a folder, or another kind of entry.
std::error_code RegularFileError(const fs::path& host) {
  struct stat info {};
  if (host.empty() || ::stat(host.c_str(), &info) != 0) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (S_ISREG(info.st_mode)) return {};
  return FileError(S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFileError);
}

// A folder opens as a failed stream: the host would open it and fail only on the first read.
// So do pipes, devices and sockets, which a stream would wait on in open() or read from a device.
template <typename Stream>
Stream OpenFile(const fs::path& host, std::ios::openmode mode) {
  Stream stream;
  if (const int error = NotRegularError(host); error != 0) {
    stream.setstate(std::ios::failbit);
    errno = error;
  } else {
    stream.open(host, mode);
  }
  return stream;
}

// A new file is made with kNewFileMode before the stream opens it; an existing one keeps its
// mode unless it is read-only, which refuses the write.
std::ofstream OpenFileForWriting(const fs::path& host) {
  if (HostIsReadOnly(host)) {
    std::ofstream refused;
    refused.setstate(std::ios::failbit);
    errno = EACCES;
    return refused;
  }
  if (!host.empty() && !HostIsFolder(host)) {
    const int created = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (created >= 0) ::close(created);
  }
  return OpenFile<std::ofstream>(host, std::ios::out | std::ios::binary | std::ios::trunc);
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
    if (HostExists(exact) || !HostIsFolder(result)) {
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
  if (!HostIsFolder(host)) return std::make_error_code(std::errc::no_such_file_or_directory);
  CurrentFolderState& state = CurrentState();
  std::lock_guard lock(state.mutex);
  state.folder = std::move(host);
  return {};
}

std::optional<std::string> FileSystem::FindFirst(std::string_view pattern) const {
  const std::string_view folder_part = win_path::FolderPart(pattern);
  const std::string_view name_pattern = pattern.substr(folder_part.size());
  if (name_pattern.empty()) return std::nullopt;
  const fs::path folder = HostPath(folder_part);
  for (const auto& [name, host] : ListFolder(folder)) {
    if (MatchesWildcard(name_pattern, name)) return name;
  }
  return std::nullopt;
}

bool FileSystem::Exists(std::string_view path) const { return HostExists(Operand(*this, path)); }

bool FileSystem::IsFolder(std::string_view path) const { return HostIsFolder(Operand(*this, path)); }

std::optional<std::uint64_t> FileSystem::Size(std::string_view path) const {
  const fs::path host = Operand(*this, path);
  std::error_code error;
  if (!fs::is_regular_file(host, error)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(host, error);
  if (error) return std::nullopt;
  return size;
}

bool FileSystem::IsReadOnly(std::string_view path) const { return HostIsReadOnly(Operand(*this, path)); }

std::error_code FileSystem::Copy(std::string_view from, std::string_view to, bool fail_if_exists) const {
  const fs::path source = Operand(*this, from);
  const fs::path target = Operand(*this, to);
  if (target.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (const std::error_code refused = RegularFileError(source)) return refused;
  std::error_code error;
  if (HostExists(target)) {
    if (fail_if_exists) return std::make_error_code(std::errc::file_exists);
    if (HostIsFolder(target)) return std::make_error_code(std::errc::is_a_directory);
    if (HostIsReadOnly(target)) return std::make_error_code(std::errc::permission_denied);
    if (fs::equivalent(source, target, error)) return std::make_error_code(std::errc::device_or_resource_busy);
  }
  if (fail_if_exists) {
    if (fs::copy_file(source, target, fs::copy_options::none, error)) {
      MakeNewFileMode(target);
      return {};
    }
    std::error_code ignored;
    fs::remove(target, ignored);
    return error;
  }
  // Copy beside the target and rename over it, so a failed copy leaves the old target intact
  // and a reader of the target never meets half a copy.
  std::optional<ReplacementFile> copy = ReplacementFile::Create(target, error, kNewFileMode);
  if (!copy) return error;
  if ((error = CopyContents(source, *copy))) return error;
  return copy->Commit(Durability::Machine);
}

std::error_code FileSystem::Delete(std::string_view path) const {
  const fs::path host = Operand(*this, path);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(host, error);
  if (!fs::exists(status)) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (fs::is_directory(status)) return std::make_error_code(std::errc::is_a_directory);  // folders are not files
  if (HostIsReadOnly(host)) return std::make_error_code(std::errc::permission_denied);
  if (!fs::remove(host, error) && !error) return std::make_error_code(std::errc::no_such_file_or_directory);
  return error;
}

std::error_code FileSystem::CreateFolder(std::string_view path) const {
  const fs::path host = Operand(*this, path);
  if (host.empty() || !HostIsFolder(host.parent_path())) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (HostExists(host)) return std::make_error_code(std::errc::file_exists);
  std::error_code error;
  // Like our files, our folders are the owner's alone (umask aside).
  if (!fs::create_directory(host, error)) return error ? error : std::make_error_code(std::errc::file_exists);
  fs::permissions(host, fs::perms::owner_all, error);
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
  // Checked before open() as well, so that no device is ever opened.
  if (const int error = NotRegularError(host); error != 0) {
    errno = error;
    return -1;
  }
  const int fd = ::open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // Replaced between the check and the open.
    const int error = S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFileError;
    ::close(fd);
    errno = error;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::ifstream FileSystem::OpenForReading(std::string_view path) const {
  return OpenFile<std::ifstream>(Operand(*this, path), std::ios::in | std::ios::binary);
}

std::ofstream FileSystem::OpenForWriting(std::string_view path) const {
  return OpenFileForWriting(Operand(*this, path));
}

}  // namespace lumbra
