#pragma once
// The platform's standard texts for a local file error, as its file-error report shows them.
#include <string>
#include <string_view>

namespace lumbra {

class FileSystem;

// The text for an errno value met while creating or writing `path`.
std::string FileErrorText(std::string_view path, int error_number);

// The same, and for a file whose folder does not exist, which folder that is: the platform's
// text alone ("... contains an invalid path.") does not tell the operator what to create.
std::string FileErrorText(const FileSystem& files, std::string_view path, int error_number);

}  // namespace lumbra
