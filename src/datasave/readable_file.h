#pragma once
// A local file opened for reading through the file layer, with the size and modification time
// it had when opened. Only regular files open, at once: a folder fails with EISDIR, as the
// platform refuses to open one, and a pipe, a device or a socket with kNotRegularFileError
// instead of blocking.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string_view>
#include <system_error>

namespace lumbra {

class FileSystem;

class ReadableFile {
 public:
  ReadableFile(const FileSystem& files, std::string_view path);
  ~ReadableFile();
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  std::error_code Error() const { return error_; }  // why the open failed
  std::uint64_t Size() const { return size_; }

  // Like read(2), retried on EINTR; -1 with errno set on failure.
  ssize_t Read(char* out, std::size_t count);
  // Back to the first byte.
  bool Rewind();
  // True while the file still has the size and modification time it was opened with.
  bool Unchanged() const;

 private:
  int fd_ = -1;
  std::error_code error_;
  std::uint64_t size_ = 0;
  timespec modified_{};
};

}  // namespace lumbra
