#include "site/employee_photos.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "site/private_files.h"

namespace lumbra::site {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxKeyLength = 32;

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The key of "ID=<key>" when it is a plain file name: nothing that could name another folder.
std::optional<std::string> EmployeeKey(std::string_view where) {
  if (where.size() < 3 || !SameNoCase(where.substr(0, 3), "ID=")) return std::nullopt;
  const std::string_view key = where.substr(3);
  const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
  if (key.empty() || key.size() > kMaxKeyLength || !plain) return std::nullopt;
  return std::string(key);
}

bool IsJpeg(std::string_view bytes) { return bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF"; }

}  // namespace

fs::path ReceivedPhotosFolder(const fs::path& uploads) { return uploads / "photos"; }

std::optional<EmployeePhotoOutcome> FileEmployeePhoto(const fs::path& uploads, const BlockFields& fields,
                                                      std::string_view bytes) {
  if (!SameNoCase(fields.table_id, "EMPLOYEE") || !SameNoCase(fields.field_name, "PHOTO")) return std::nullopt;
  EmployeePhotoOutcome outcome;
  const std::optional<std::string> key = EmployeeKey(fields.where_clause);
  if (!key) {
    outcome.refused = "the where clause is not ID= and a plain employee key";
  } else if (!IsJpeg(bytes)) {
    outcome.refused = "the photo is not a JPEG";
  } else if (bytes.size() > kMaxEmployeePhotoBytes) {
    outcome.refused = "the photo is larger than " + std::to_string(kMaxEmployeePhotoBytes) + " bytes";
  } else {
    const fs::path folder = ReceivedPhotosFolder(uploads);
    const std::string name = *key + ".jpg";
    std::error_code error;
    try {
      MakePrivateFolder(folder);
    } catch (const fs::filesystem_error& failure) {
      error = failure.code();
    }
    // Written beside and renamed over it, so the photo page never answers half a photo.
    if (!error && ReplacePrivateFile(folder / name, bytes)) {
      outcome.stored = name;
    } else {
      outcome.refused = "cannot write " + (folder / name).string();
    }
  }
  return outcome;
}

std::optional<fs::path> FindReceivedEmployeePhoto(const fs::path& uploads, std::string_view table,
                                                  std::string_view column, std::string_view where) {
  if (!SameNoCase(table, "EMPLOYEE") || !SameNoCase(column, "PHOTO")) return std::nullopt;
  const std::optional<std::string> key = EmployeeKey(where);
  if (!key) return std::nullopt;
  const fs::path photo = ReceivedPhotosFolder(uploads) / (*key + ".jpg");
  std::error_code error;
  if (!fs::is_regular_file(photo, error)) return std::nullopt;
  return photo;
}

}  // namespace lumbra::site
