#include "downsize/image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <string>
#include <system_error>

#include "downsize/image_status.h"
#include "platform/base/directory_lock.h"

namespace lumbra {
namespace {

int StatusOfOpenFailure(std::error_code error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory
             ? image_status::kFileNotFound
             : image_status::kCannotOpen;
}

// Marks a file as this component's output: an extended attribute, which a file written anew by
// anyone else does not carry. Where the file system keeps none, every call backs up afresh.
constexpr const char* kOutputMark = "user.lumbra.downsized";

bool IsOurOutput(const FileSystem& files, std::string_view name) {
  int descriptor = -1;
  if (files.OpenRegular(name, O_RDONLY, descriptor)) return false;
  char value = 0;
  const bool ours = ::fgetxattr(descriptor, kOutputMark, &value, sizeof value) == 1 && value == '1';
  ::close(descriptor);
  return ours;
}

// Serialises the backup of a picture and the replacement of a picture among the calls of every
// process working in one folder, so a backup is never taken of an output that lands meanwhile.
// The wait is bounded: past it the call goes on unserialised, every file still replaced whole.
constexpr std::chrono::seconds kFolderLockWait{30};

}  // namespace

Decoded<std::vector<std::uint8_t>> ReadImageFile(const FileSystem& files, std::string_view name) {
  if (name.empty()) return {image_status::kInvalidFilename, {}};
  int descriptor = -1;
  if (const std::error_code error = files.OpenRegular(name, O_RDONLY, descriptor)) {
    return {StatusOfOpenFailure(error), {}};
  }
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    ::close(descriptor);
    return {image_status::kCannotOpen, {}};
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    ::close(descriptor);
    return {image_status::kNoMemory, {}};
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(descriptor, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(descriptor);
  if (done != bytes.size()) return {image_status::kReadError, {}};
  if (bytes.empty()) return {image_status::kInvalidFormat, {}};
  return {image_status::kSuccess, std::move(bytes)};
}

bool IsRegularImageFile(const FileSystem& files, std::string_view name) { return files.Size(name).has_value(); }

bool BackUpOriginal(const FileSystem& files, const std::string& name, const std::string& backup) {
  const DirectoryLock lock(files.HostPath(name).parent_path(), kFolderLockWait);
  if (IsOurOutput(files, name) && IsRegularImageFile(files, backup)) return true;
  return !files.Copy(name, backup, false);
}

Decoded<std::optional<OutputFile>> OutputFile::Open(const FileSystem& files, std::string_view name) {
  if (name.empty()) return {image_status::kInvalidFilename, std::nullopt};
  std::error_code error;
  std::optional<ReplacementFile> file = files.CreateReplacement(name, error);
  if (!file) return {image_status::kCannotOpen, std::nullopt};
  return {image_status::kSuccess, OutputFile(std::move(*file))};
}

int OutputFile::Commit(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (file_.Write(text)) return image_status::kWriteError;
  ::fsetxattr(file_.Descriptor(), kOutputMark, "1", 1, 0);
  const DirectoryLock lock(file_.Target().parent_path(), kFolderLockWait);
  return file_.Commit(Durability::Machine) ? image_status::kWriteError : image_status::kSuccess;
}

}  // namespace lumbra
