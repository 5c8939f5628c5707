#pragma once
// Received employee photos: a SendData block that carries an employee's photo also becomes the
// photo the employee photo page answers, as an issuance server files a new capture under the
// record. The rule: table EMPLOYEE, field PHOTO (any case), where clause "ID=<key>" with a key of
// 1 to 32 letters, digits, "-" or "_"; the bytes a JPEG of at most kMaxEmployeePhotoBytes. Such a
// photo is written, whole or not at all, to <uploads>/photos/<key>.jpg, which the photo page
// reads before the site folder's photos/.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "datasave/block_layout.h"

namespace lumbra::site {

inline constexpr std::uint64_t kMaxEmployeePhotoBytes = std::uint64_t{10} << 20;

// The folder below the uploads folder that holds the received employee photos.
std::filesystem::path ReceivedPhotosFolder(const std::filesystem::path& uploads);

struct EmployeePhotoOutcome {
  std::string stored;   // the file name written, "" when none
  std::string refused;  // why a photo block was not filed, "" when it was
};

// Files the block's bytes when the block names an employee's photo; nullopt for any other block.
std::optional<EmployeePhotoOutcome> FileEmployeePhoto(const std::filesystem::path& uploads, const BlockFields& fields,
                                                      std::string_view bytes);

// The filed photo of the record a stored-photo request names (table EMPLOYEE, column PHOTO,
// where ID=<key>), when one was received; it is newer than the site folder's.
std::optional<std::filesystem::path> FindReceivedEmployeePhoto(const std::filesystem::path& uploads,
                                                               std::string_view table, std::string_view column,
                                                               std::string_view where);

}  // namespace lumbra::site
