#include "capturectl/capture_names.h"

namespace lumbra::capture {

std::string StoredFileName(std::string_view value) {
  std::string name(value);
  if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.erase(colon, 1);
  return name;
}

std::string StoredFilePath(std::string_view value) {
  std::string path;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t slash = value.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? value.size() : slash;
    path.append(value.substr(at, end - at));
    path += '\\';
    at = end + 1;
  }
  return path;
}

bool LeavesCaptureFolder(std::string_view relative) {
  if (relative.empty()) return false;
  if (relative.front() == '\\' || relative.front() == '/') return true;
  if (relative.find(':') != std::string_view::npos) return true;
  std::size_t at = 0;
  while (at <= relative.size()) {
    const std::size_t separator = relative.find_first_of("\\/", at);
    const std::size_t end = separator == std::string_view::npos ? relative.size() : separator;
    if (relative.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

std::string LeavesFolderMessage(std::string_view property, std::string_view value, std::string_view folder) {
  return std::string(property) + " \"" + std::string(value) + "\" leads out of the capture folder " +
         std::string(folder) + "; nothing was captured, moved or deleted for it.";
}

}  // namespace lumbra::capture
