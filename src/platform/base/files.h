#pragma once
// The file layer. Components build Windows-style paths ("C:\KX\cards\A.CDF", "name.ini",
// "/home/op/.local/share/lumbra/system\ostrel.ini"); this layer maps them onto the host:
//  - "\" and "/" are both separators;
//  - a leading drive letter "X:" maps to <root>/drive_x;
//  - a leading separator alone means the root of the current folder's drive (drive_c when the
//    current folder is a host path);
//  - a path that starts with "/" and is not below a drive folder is a host path as it stands;
//  - anything else is relative to the current folder: the page's own while a page's call runs
//    (page_folders.h), else the process-wide one.
// While a page's call runs, every operation resolves its name beneath the page's folders at
// the moment it acts (page_folders.h); a name outside them fails with errc::permission_denied.
// Names match without regard to case, component by component, when the exact spelling does not
// exist. A new file keeps the spelling it was given.
// Paths and names on this interface are component text (Windows-1252); host names are UTF-8.
// Host entries whose names the code page cannot spell are not matched case-insensitively and
// are not found by FindFirst.
//
// Errors: an operation that can fail returns a std::error_code in the generic category (errno
// values), clear on success; an out argument is defined only when it is clear. file_errors.h
// gives the platform's texts for it.
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/whole_file.h"

namespace lumbra {

// Files we create hold ID photos and personal card data: only their owner may read them.
inline constexpr mode_t kNewFileMode = 0600;

// The one rule for "read-only" in every component: a mode without any write bit, the way the
// platform's read-only attribute maps onto modes. It holds for root too, whom access() lets
// write anything, so a file the operator protected stays protected under any account.
bool IsReadOnlyMode(mode_t mode);

class FileSystem {
 public:
  explicit FileSystem(std::filesystem::path root);

  const std::filesystem::path& Root() const { return root_; }

  // The host path a Windows-style path stands for, resolved case-insensitively as far as
  // entries exist; the rest keeps its given spelling.
  std::filesystem::path HostPath(std::string_view path) const;

  // The current folder: the page's own while a page's call runs; else the process-wide one,
  // shared by every FileSystem of the process, as on Windows, initially the host's working
  // directory.
  static std::string CurrentFolder();
  // errc::no_such_file_or_directory when the folder is not there (or is a file).
  std::error_code SetCurrentFolder(std::string_view folder) const;

  // First entry whose name matches the last component ("*" and "?" wildcards, without regard
  // to case); returns the entry's name alone, as the platform's find does.
  std::optional<std::string> FindFirst(std::string_view pattern) const;

  bool Exists(std::string_view path) const;
  bool IsFolder(std::string_view path) const;
  std::optional<std::uint64_t> Size(std::string_view path) const;
  // An existing file whose mode has no write bit (IsReadOnlyMode).
  bool IsReadOnly(std::string_view path) const;

  // Copies a file; with fail_if_exists, an existing target makes it fail (errc::file_exists); a
  // read-only target always does (errc::permission_denied), and so does a copy onto the source
  // itself (errc::device_or_resource_busy). The copy is a new file (kNewFileMode), whatever the
  // source's mode.
  std::error_code Copy(std::string_view from, std::string_view to, bool fail_if_exists) const;
  // errc::is_a_directory for a folder; errc::permission_denied, and the file stays, when it is
  // read-only.
  std::error_code Delete(std::string_view path) const;
  // Renames a file or folder; an existing target file is replaced.
  std::error_code Rename(std::string_view from, std::string_view to) const;
  // One level: the parent must exist (errc::no_such_file_or_directory); an existing entry is
  // errc::file_exists. The folder is the owner's only (0700).
  std::error_code CreateFolder(std::string_view path) const;

  // Opens a regular file by descriptor, by OpenRegularFile's rules (below): `fd` is then the
  // caller's to close.
  std::error_code OpenRegular(std::string_view path, int flags, int& fd, mode_t mode = 0) const;

  // The streams report as streams do: a failed stream, and errno for FileError (file_errors.h).
  // A folder, a pipe, a device or a socket opens as a failed stream, with errno EISDIR or
  // kNotRegularFileError.
  std::ifstream OpenForReading(std::string_view path) const;
  // Creates (kNewFileMode) or truncates; an existing entry that matches without regard to case
  // is overwritten. A read-only file gives a failed stream with errno EACCES.
  std::ofstream OpenForWriting(std::string_view path) const;

  // A file that another process, page or run may read while it changes is replaced whole
  // (whole_file.h): the replacement is made in the folder the name resolves to, and put in place
  // by Commit. Errors as ReplacementFile::Create.
  std::optional<ReplacementFile> CreateReplacement(std::string_view path, std::error_code& error) const;
  // The whole of it in one call: the file holds `bytes` afterwards, or is as it was.
  std::error_code ReplaceWhole(std::string_view path, std::string_view bytes, Durability durability) const;

 private:
  std::filesystem::path root_;
};

// errno for a file that is a pipe, a device or a socket: the components read and write
// regular files only. The host's own answer when such a file cannot be opened.
inline constexpr int kNotRegularFileError = ENXIO;

// open(2) of a host path (beneath the page's folders while a page's call runs) for a regular
// file, never blocking: a pipe, a device or a socket is
// refused at once with kNotRegularFileError (a pipe would wait in open() for its other end),
// a folder with EISDIR. The descriptor is close-on-exec and blocking; -1 with errno on failure.
int OpenRegularFile(const std::filesystem::path& host, int flags, mode_t mode = 0);

// open(2) of a host path, beneath the page's folders while a page's call runs. Close-on-exec;
// -1 with errno.
int OpenHostPath(const std::filesystem::path& host, int flags, mode_t mode = 0);
}  // namespace lumbra
