#pragma once
// The library's file access, with failures as library status codes. Names are Windows-style
// paths resolved through the file layer, so they match without regard to case.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "downsize/pixels.h"
#include "platform/base/files.h"
#include "platform/base/whole_file.h"

namespace lumbra {

// -8 empty name, -10 missing, -14 cannot be opened (a folder, a pipe or a device included),
// -7 read failure, -9 empty file.
Decoded<std::vector<std::uint8_t>> ReadImageFile(const FileSystem& files, std::string_view name);

// Whether the name is a regular file: a pipe or a device would block or never end a read.
bool IsRegularImageFile(const FileSystem& files, std::string_view name);

// Backs `name` up to `backup` before a call recompresses it, and tells whether the backup holds
// the picture to work from. A file that is this component's own output of an earlier call keeps
// the backup that call made, which holds the original: backing up the output instead would lose
// the original photo for good. Anything else is copied, replacing an older backup.
bool BackUpOriginal(const FileSystem& files, const std::string& name, const std::string& backup);

// A file about to be written. Open checks that the file may be written and prepares a
// temporary beside it; Commit puts the bytes in place in one step, so a reader (or a crash)
// never meets a half-written picture and a replaced file is never lost midway. A file not
// committed leaves nothing behind.
class OutputFile {
 public:
  // -8 empty name; -14 when the file is read-only or its folder cannot take a new file.
  static Decoded<std::optional<OutputFile>> Open(const FileSystem& files, std::string_view name);

  // 1, or -5 when the bytes cannot be written.
  int Commit(std::span<const std::uint8_t> bytes);

 private:
  explicit OutputFile(ReplacementFile file) : file_(std::move(file)) {}

  ReplacementFile file_;
};

}  // namespace lumbra
