/*
 * Turns a generic-category error code into the operator's texts by looking its errno up in one
 * table that pairs each value with the platform's message and a kind of failure. SystemErrorText
 * and FileErrorReport use the message, and FileAccessText words a sentence by the kind. Its
 * FileSystem overload also names the first missing folder for a missing file or folder. Codes
 * outside the table fall back to the library's message or a generic sentence.
 */
#include "platform/base/file_errors.h"

#include <cerrno>
#include <cstring>

#include "platform/base/files.h"
#include "platform/base/win_path.h"

namespace lumbra {
namespace {

// The file report's wording, by the kind of failure.
enum class Access { kBadPath, kDenied, kTooManyOpen, kDiskFull, kHardIo, kOther };

// One row of kTable: several errno values may share a message, and the access kind picks
// FileAccessText's wording.
struct ErrorTexts {
  int error_number;
  std::string_view system_text;
  Access access;
};

// The one table: errno values and what the platform says for them.
constexpr ErrorTexts kTable[] = {
    {ENOENT, "The system cannot find the file specified.", Access::kBadPath},
    {ENOTDIR, "The system cannot find the path specified.", Access::kBadPath},
    {ENAMETOOLONG, "The filename or extension is too long.", Access::kBadPath},
    {EACCES, "Access is denied.", Access::kDenied},
    {EPERM, "Access is denied.", Access::kDenied},
    {EISDIR, "Access is denied.", Access::kDenied},
    {EROFS, "Access is denied.", Access::kDenied},
    {EMFILE, "The system cannot open the file.", Access::kTooManyOpen},
    {ENFILE, "The system cannot open the file.", Access::kTooManyOpen},
    {ENOSPC, "There is not enough space on the disk.", Access::kDiskFull},
    {EDQUOT, "There is not enough space on the disk.", Access::kDiskFull},
    {EBUSY, "The process cannot access the file because it is being used by another process.", Access::kOther},
    {ETXTBSY, "The process cannot access the file because it is being used by another process.", Access::kOther},
    {EIO, "The request could not be performed because of an I/O device error.", Access::kHardIo},
    // Ours: the platform has no such files; the components read and write regular files only.
    {kNotRegularFileError, "The file is a pipe, a device or a socket, not a regular file.", Access::kOther},
};

const ErrorTexts* Find(std::error_code error) {
  // Codes of other categories are never matched, even when their value equals a listed errno.
  if (error.category() != std::generic_category()) return nullptr;
  for (const ErrorTexts& row : kTable) {
    if (row.error_number == error.value()) return &row;
  }
  return nullptr;
}

// The first folder on the way to `path` that is not there (as written in the path), or "" when
// every folder is.
std::string FirstMissingFolder(const FileSystem& files, std::string_view path) {
  // Each separator ends one prefix: for "C:\KX\cards\A.CDF" the prefixes are "C:" (skipped),
  // "C:\KX" and "C:\KX\cards"; the last component is never checked, since no separator follows it.
  for (std::size_t end = path.find_first_of(win_path::kSeparators); end != std::string_view::npos;
       end = path.find_first_of(win_path::kSeparators, end + 1)) {
    const std::string_view folder = path.substr(0, end);
    if (folder.empty() || folder.back() == ':') continue;  // the root, or a drive's root
    if (!files.IsFolder(folder)) return std::string(folder);
  }
  return {};
}

}  // namespace

std::string SystemErrorText(std::error_code error) {
  if (const ErrorTexts* row = Find(error)) return std::string(row->system_text);
  // A full stop is added to match the table's messages.
  return error.message() + ".";
}

std::string FileErrorReport(std::string_view path, std::error_code error) {
  return std::string(path) + ": " + SystemErrorText(error);
}

std::string FileAccessText(std::string_view path, std::error_code error) {
  const std::string name(path);
  const ErrorTexts* row = Find(error);
  // With no row, and for kOther, the generic sentence below is returned.
  switch (row ? row->access : Access::kOther) {
    case Access::kBadPath:
      return name + " contains an invalid path.";
    case Access::kDenied:
      return "Access to " + name + " was denied.";
    case Access::kTooManyOpen:
      return name + " could not be opened because there are too many open files.";
    case Access::kDiskFull:
      return "Disk full while accessing " + name + ".";
    case Access::kHardIo:
      return "A hardware I/O error was reported while accessing " + name + ".";
    case Access::kOther:
      break;
  }
  return "An unexpected error occurred while accessing " + name + ".";
}

std::string FileAccessText(const FileSystem& files, std::string_view path, std::error_code error) {
  std::string text = FileAccessText(path, error);
  // Only ENOENT and ENOTDIR can mean a missing folder; other errors keep the plain text.
  if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) return text;
  const std::string missing = FirstMissingFolder(files, path);
  if (!missing.empty()) {
    const std::string host_path = files.HostPath(missing).string();
    // The host spelling is added only when it differs, so for a host path such as "/srv/x" nothing
    // is repeated.
    text += " The folder " + missing + " is missing" + (host_path == missing ? "" : " (" + host_path + ")") + ".";
  }
  return text;
}

}  // namespace lumbra
