#pragma once
// The text rules of Windows-style paths, apart from any disk access: separators, drives, full
// paths, the final backslash, and the names that stay inside the folder they are joined to.
// Every component and the file layer use these, so a rule has one spelling.
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::win_path {

// "\" and "/" both separate components.
constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }
inline constexpr char kSeparators[] = "\\/";

// A leading "X:" with X a letter: the drives the file layer maps.
constexpr bool HasDriveLetter(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Any leading "?:" counts as a drive where a name is checked rather than mapped, so a refusal
// never depends on which characters the file layer takes for drive letters.
constexpr bool HasDrivePrefix(std::string_view path) { return path.size() >= 2 && path[1] == ':'; }

// A path that does not depend on the current folder: a drive letter or a leading separator.
constexpr bool IsFullPath(std::string_view path) {
  return HasDriveLetter(path) || (!path.empty() && IsSeparator(path.front()));
}

// A folder name with its final backslash; an empty one becomes "\", the root of the current
// drive.
inline std::string WithFinalBackslash(std::string folder) {
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

// folder + "\" + name, without doubling a separator the folder ends with; an empty folder
// leaves the name as it is.
inline std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !IsSeparator(path.back())) path += '\\';
  path += name;
  return path;
}

// The folder part of a path, with its final separator, or a drive letter alone ("C:" of
// "C:A.JPG"); "" for a bare name. The rest is the name.
constexpr std::string_view FolderPart(std::string_view path) {
  const std::size_t last_separator = path.find_last_of(kSeparators);
  if (last_separator != std::string_view::npos) return path.substr(0, last_separator + 1);
  return HasDriveLetter(path) ? path.substr(0, 2) : std::string_view();
}

// The components between separators, empty ones left out.
inline std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (i > start) components.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return components;
}

// A name that stays inside the folder it is joined to: no separator, no drive prefix, not "."
// or "..".
constexpr bool IsPlainName(std::string_view name) {
  return name.find_first_of(kSeparators) == std::string_view::npos && !HasDrivePrefix(name) && name != "." &&
         name != "..";
}

// True when a relative path joined to a folder would leave it: a ".." component, a leading
// separator (the root of a drive), or a drive (any ":", which also names a stream).
inline bool LeavesFolder(std::string_view relative) {
  if (relative.empty()) return false;
  if (IsSeparator(relative.front())) return true;
  if (relative.find(':') != std::string_view::npos) return true;
  for (std::string_view component : Components(relative)) {
    if (component == "..") return true;
  }
  return false;
}

}  // namespace lumbra::win_path
