#pragma once
// The page-given names of the capture file and its folder: the setters' rules, and the test
// that keeps them inside the capture folder.
#include <string>
#include <string_view>

namespace lumbra::capture {

// FileName's setter: the value with its first ":" removed.
std::string StoredFileName(std::string_view value);
// FilePath's setter: the "/"-separated segments, each followed by "\" ("" stays "").
std::string StoredFilePath(std::string_view value);

// True when a name joined to the capture folder would leave it: a ".." segment, a leading
// separator (the root of a drive), or a drive (any ":").
bool LeavesCaptureFolder(std::string_view relative);

// The message for a refused FileName or FilePath.
std::string LeavesFolderMessage(std::string_view property, std::string_view value, std::string_view folder);

}  // namespace lumbra::capture
