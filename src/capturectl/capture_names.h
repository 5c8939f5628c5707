#pragma once
// The page-given names of the capture file and its folder: the setters' rules, and the message
// for a name that would leave the capture folder (win_path::LeavesFolder).
#include <string>
#include <string_view>

namespace lumbra::capture {

// FileName's setter: the value with its first ":" removed.
std::string StoredFileName(std::string_view value);
// FilePath's setter: the "/"-separated segments, each followed by "\" ("" stays "").
std::string StoredFilePath(std::string_view value);

// The message for a refused FileName or FilePath.
std::string LeavesFolderMessage(std::string_view property, std::string_view value, std::string_view folder);

}  // namespace lumbra::capture
