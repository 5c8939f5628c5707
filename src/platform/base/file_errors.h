#pragma once
// The platform's texts for a file error, from one table. The file layer reports errors as
// std::error_code in the generic category (errno values); these turn one into what the
// operator reads:
//  - the system's message: "Access is denied.";
//  - the file-error report of data-save: the path, then the system's message;
//  - the file report of the fetches: "Access to C:\KX\cards\A.CDF was denied.", and for a
//    file whose folder is missing, which folder that is.
#include <string>
#include <string_view>
#include <system_error>

namespace lumbra {

class FileSystem;

// An errno value as the file layer reports it.
inline std::error_code FileError(int error_number) { return {error_number, std::generic_category()}; }

std::string SystemErrorText(std::error_code error);

std::string FileErrorReport(std::string_view path, std::error_code error);

std::string FileAccessText(std::string_view path, std::error_code error);
// The same, and for a file whose folder does not exist, which folder that is: the platform's
// text alone ("... contains an invalid path.") does not tell the operator what to create.
std::string FileAccessText(const FileSystem& files, std::string_view path, std::error_code error);

}  // namespace lumbra
