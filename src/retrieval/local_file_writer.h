#pragma once
// A fetched file, written through the file layer beside its place and put there whole when it is
// finished: another page or run reading it meanwhile meets the old file or the new one, never
// half of one. Writes are gathered into larger blocks so a body read in small chunks does not
// cost one system call per chunk. Errors are the file layer's std::error_code, for the
// platform's texts (file_errors.h).
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/base/whole_file.h"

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
  // Writes what is gathered and puts the file in its place.
  std::error_code Finish();
  // Drops what was written and deletes the file: a fetch that failed leaves no file of that name.
  void Discard();
  bool IsOpen() const { return file_.has_value(); }

 private:
  std::error_code Flush();

  std::optional<ReplacementFile> file_;
  const FileSystem* files_ = nullptr;
  std::string path_;  // as created, removed again through the file layer when discarded
  std::vector<char> pending_;
};

}  // namespace lumbra
