#pragma once
// What the site keeps below its uploads folder (ID photos, personal data) is its owner's alone:
// folders 0700 and files 0600, whatever the umask and whether or not the folder was there before.
#include <filesystem>
#include <string_view>

namespace lumbra::site {

// Creates `folder` and its missing parents, and leaves `folder` itself 0700 even when it existed.
// Throws std::filesystem::filesystem_error.
void MakePrivateFolder(const std::filesystem::path& folder);

// Creates the folder `folder`, 0700; false when that name is taken. Throws on any other error.
bool CreatePrivateFolder(const std::filesystem::path& folder);

// A new file open for writing, 0600. The descriptor is closed on destruction; the file stays.
class PrivateFile {
 public:
  // Creates `file`, which must not exist yet (a planted file or link is never written through).
  // Throws std::filesystem::filesystem_error.
  explicit PrivateFile(const std::filesystem::path& file);
  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&&) = delete;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile();

  // Appends `bytes`; false once any write has failed.
  bool Write(std::string_view bytes);
  // Closes the file; false when a write or the close failed.
  bool Close();
  const std::filesystem::path& Path() const { return path_; }

 private:
  PrivateFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_ = -1;
  bool ok_ = true;
};

// Writes `bytes` to a new private file `file`. Throws std::runtime_error naming the file.
void WritePrivateFile(const std::filesystem::path& file, std::string_view bytes);

// Replaces `target` with `bytes` whole or not at all (whole_file.h): a reader never sees half a
// file, writers never share a temporary. False, and nothing changed, when that fails.
bool ReplacePrivateFile(const std::filesystem::path& target, std::string_view bytes);

}  // namespace lumbra::site
