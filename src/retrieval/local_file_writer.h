#pragma once
// A file created (or truncated) for binary writing through the file layer. Writes are gathered
// into larger blocks so a body read in small chunks does not cost one system call per chunk.
// Errors are the file layer's std::error_code, for the platform's texts (file_errors.h).
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumbra {

class FileSystem;

class LocalFileWriter {
 public:
  LocalFileWriter() = default;
  ~LocalFileWriter();
  LocalFileWriter(const LocalFileWriter&) = delete;
  LocalFileWriter& operator=(const LocalFileWriter&) = delete;

  std::error_code Create(const FileSystem& files, std::string_view path);
  std::error_code Write(std::string_view bytes);
  // Writes what is gathered and closes the file.
  std::error_code Finish();
  // Closes (when still open) and deletes the file.
  void Discard();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  std::error_code Flush();

  int fd_ = -1;
  const FileSystem* files_ = nullptr;
  std::string path_;  // as created, removed again through the file layer when discarded
  std::vector<char> pending_;
};

}  // namespace lumbra
