#include "retrieval/file_error_text.h"

#include <cerrno>

#include "platform/base/files.h"

namespace lumbra {
namespace {

// The first folder on the way to `path` that is not there (as written in the path), or "" when
// every folder is.
std::string FirstMissingFolder(const FileSystem& files, std::string_view path) {
  for (std::size_t end = path.find_first_of("\\/"); end != std::string_view::npos;
       end = path.find_first_of("\\/", end + 1)) {
    const std::string_view folder = path.substr(0, end);
    if (folder.empty() || folder.back() == ':') continue;  // the root, or a drive's root
    if (!files.IsFolder(folder)) return std::string(folder);
  }
  return {};
}

}  // namespace

std::string FileErrorText(std::string_view path, int error_number) {
  const std::string name(path);
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return name + " contains an invalid path.";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return "Access to " + name + " was denied.";
    case EMFILE:
    case ENFILE:
      return name + " could not be opened because there are too many open files.";
    case ENOSPC:
    case EDQUOT:
      return "Disk full while accessing " + name + ".";
    case EIO:
      return "A hardware I/O error was reported while accessing " + name + ".";
    default:
      return "An unexpected error occurred while accessing " + name + ".";
  }
}

std::string FileErrorText(const FileSystem& files, std::string_view path, int error_number) {
  std::string text = FileErrorText(path, error_number);
  if (error_number != ENOENT && error_number != ENOTDIR) return text;
  const std::string missing = FirstMissingFolder(files, path);
  if (!missing.empty()) {
    const std::string host_path = files.HostPath(missing).string();
    text += " The folder " + missing + " is missing" + (host_path == missing ? "" : " (" + host_path + ")") + ".";
  }
  return text;
}

}  // namespace lumbra
