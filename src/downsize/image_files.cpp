#include "downsize/image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <system_error>

#include "downsize/image_status.h"
#include "platform/base/win_path.h"

namespace lumbra {
namespace {

int StatusOfOpenFailure(std::error_code error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory
             ? image_status::kFileNotFound
             : image_status::kCannotOpen;
}

bool WriteAll(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// A new name beside `target` (component text) for the bytes to go to first, created for the
// owner only (kNewFileMode) through the file layer; -1 when none can be made.
int CreateTemporary(const FileSystem& files, const std::string& target, std::string& temporary) {
  static std::atomic<unsigned> counter{0};
  const std::string folder(win_path::FolderPart(target));
  const std::string name = target.substr(folder.size());
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = folder + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    int descriptor = -1;
    const std::error_code error = files.OpenRegular(temporary, O_WRONLY | O_CREAT | O_EXCL, descriptor, kNewFileMode);
    if (!error) return descriptor;
    if (error != std::errc::file_exists) return -1;
  }
  return -1;
}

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

Decoded<std::optional<OutputFile>> OutputFile::Open(const FileSystem& files,
                                                    std::string_view name) {
  if (name.empty()) return {image_status::kInvalidFilename, std::nullopt};
  const std::string target(name);
  // An existing file must be one this user may write (read-only by the common rule, which
  // holds for root too; another user's file by the host's): opening it for writing, without
  // truncating, asks both.
  struct stat existing {};
  const bool exists = files.Exists(target);
  if (exists) {
    int probe = -1;
    if (files.IsReadOnly(target) || files.OpenRegular(target, O_WRONLY, probe)) {
      return {image_status::kCannotOpen, std::nullopt};
    }
    const bool stated = ::fstat(probe, &existing) == 0;
    ::close(probe);
    if (!stated) return {image_status::kCannotOpen, std::nullopt};
  }
  std::string temporary;
  const int descriptor = CreateTemporary(files, target, temporary);
  if (descriptor < 0) return {image_status::kCannotOpen, std::nullopt};
  if (exists) ::fchmod(descriptor, existing.st_mode & 07777);
  return {image_status::kSuccess, OutputFile(files, target, temporary, descriptor)};
}

OutputFile::OutputFile(const FileSystem& files, std::string target, std::string temporary, int descriptor)
    : files_(&files), target_(std::move(target)), temporary_(std::move(temporary)), descriptor_(descriptor) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : files_(other.files_),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      descriptor_(other.descriptor_) {
  other.descriptor_ = -1;
  other.temporary_.clear();
}

OutputFile::~OutputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!temporary_.empty()) files_->Delete(temporary_);
}

int OutputFile::Commit(std::span<const std::uint8_t> bytes) {
  if (descriptor_ < 0) return image_status::kWriteError;
  const bool written = WriteAll(descriptor_, bytes) && ::fsync(descriptor_) == 0;
  const bool closed = ::close(descriptor_) == 0;
  descriptor_ = -1;
  if (!written || !closed || files_->Rename(temporary_, target_)) {
    return image_status::kWriteError;
  }
  temporary_.clear();
  return image_status::kSuccess;
}

}  // namespace lumbra
