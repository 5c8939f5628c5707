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

std::string LeavesFolderMessage(std::string_view property, std::string_view value, std::string_view folder) {
  return std::string(property) + " \"" + std::string(value) + "\" leads out of the capture folder " +
         std::string(folder) + "; nothing was captured, moved or deleted for it.";
}

}  // namespace lumbra::capture
