#include "retrieval/local_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/file_errors.h"
#include "platform/base/files.h"

namespace lumbra {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

std::error_code WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return FileError(errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace

LocalFileWriter::~LocalFileWriter() {
  if (fd_ >= 0) Finish();
}

std::error_code LocalFileWriter::Create(const FileSystem& files, std::string_view path) {
  if (const std::error_code error = files.OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC, fd_, kNewFileMode)) {
    return error;
  }
  files_ = &files;
  path_ = path;
  pending_.reserve(kBlockSize);
  return {};
}

std::error_code LocalFileWriter::Write(std::string_view bytes) {
  if (pending_.size() + bytes.size() > kBlockSize) {
    if (const std::error_code error = Flush()) return error;
  }
  if (bytes.size() >= kBlockSize) return WriteAll(fd_, bytes.data(), bytes.size());
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  return {};
}

std::error_code LocalFileWriter::Flush() {
  const std::error_code error = WriteAll(fd_, pending_.data(), pending_.size());
  pending_.clear();
  return error;
}

std::error_code LocalFileWriter::Finish() {
  if (fd_ < 0) return {};
  std::error_code error = Flush();
  if (::close(fd_) != 0 && !error) error = FileError(errno);
  fd_ = -1;
  return error;
}

void LocalFileWriter::Discard() {
  pending_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) files_->Delete(path_);
  path_.clear();
}

}  // namespace lumbra
