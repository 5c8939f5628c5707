// The page's local services: one registry value, the file dialog, whole text files, a picture
// read back, removal.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "datasave/data_save.h"
#include "datasave/readable_file.h"
#include "platform/base/caller_limits.h"
#include "platform/base/file_errors.h"
#include "platform/automation/com_error.h"
#include "platform/base/files.h"
#include "platform/base/page_folders.h"
#include "platform/base/text.h"
#include "platform/base/win_path.h"
#include "platform/ui/user_interface.h"

namespace lumbra {
namespace {

constexpr std::size_t kFileErrorTextMax = 1023;
constexpr std::int16_t kAutomationTrue = -1;

DataSaveError FileFailure(const std::string& path, std::error_code error) {
  return DataSaveError(FileErrorReport(path, error).substr(0, kFileErrorTextMax));
}

// The picture types a browser shows, told by their first bytes.
std::string_view PictureType(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.starts_with("BM")) return "image/bmp";
  return {};
}

// The whole file, refused with `too_large(size)` when it has more than `limit` bytes: at once by
// its size, or once it grows past the limit while it is read.
template <typename TooLarge>
std::string ReadWhole(const FileSystem& files, const std::string& file_name, std::uint64_t limit,
                      TooLarge too_large) {
  ReadableFile file(files, file_name);
  if (!file.IsOpen()) throw FileFailure(file_name, file.Error());
  if (file.Size() > limit) throw DataSaveError(too_large(file.Size()));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t count = file.Read(buffer, sizeof buffer);
    if (count < 0) throw FileFailure(file_name, FileError(errno));
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
    if (content.size() > limit) throw DataSaveError(too_large(content.size()));
  }
}

// The caller's bound on files read whole, when it is below `own`.
std::string OverCallersFileLimit(const std::string& file_name, std::uint64_t size) {
  return file_name + ": the file has " +
         OverCallerLimit(size, CurrentCallerLimits().file_read, "read", "--max-file-read") + ".";
}

// The agent's own keys (the origins it lets in and their grants) are no page's to read:
// "Software\Korvel\Lumbra\Bridge" and below, in any hive, however the path is spelled.
bool IsAgentKey(std::string_view path) {
  constexpr std::array<std::string_view, 4> kAgentKey = {"SOFTWARE", "KORVEL", "LUMBRA", "BRIDGE"};
  const std::vector<std::string_view> parts = win_path::Components(path);
  for (std::size_t start = 0; start + kAgentKey.size() <= parts.size(); ++start) {
    bool same = true;
    for (std::size_t i = 0; i < kAgentKey.size() && same; ++i) same = UpperAnsi(parts[start + i]) == kAgentKey[i];
    if (same) return true;
  }
  return false;
}

}  // namespace

std::string DataSave::GetRegValue(int hive, const std::string& path, const std::string& key) {
  constexpr std::array<Hive, 4> kHives = {Hive::ClassesRoot, Hive::CurrentUser,
                                          Hive::LocalMachine, Hive::Users};
  if (hive < 0 || hive >= static_cast<int>(kHives.size())) {
    throw DataSaveError("Invalid Registry Handle");
  }
  if (CurrentPageFolders() != nullptr && IsAgentKey(path)) {
    throw ComError(E_ACCESSDENIED, "GetRegValue: this page may not read \"" + path +
                                       "\": the browser agent's own settings are no page's to read");
  }
  try {
    const auto value = services_.registry.ReadValue(kHives[static_cast<std::size_t>(hive)], path, key);
    return value ? value->AsText() : std::string();
  } catch (const RegistryError& error) {
    // A damaged hive file reads as a key that cannot be opened, but the operator is told.
    Tell(error.what(), Icon::Warning);
    return {};
  }
}

std::string DataSave::BrowseForFile(std::int16_t open, const std::string& default_extension,
                                    const std::string& file_name, std::uint32_t flags,
                                    const std::string& filter) {
  FileDialogRequest request;
  request.save = open != kAutomationTrue;
  request.default_extension = default_extension;
  request.initial_name = file_name;
  request.flags = flags;
  request.filter = filter;
  return services_.ui.AskFile(request).value_or(std::string());
}

void DataSave::WriteTextFile(const std::string& file_name, const std::string& data) {
  // The platform refuses to overwrite a read-only file, whoever asks.
  if (services_.files.IsReadOnly(file_name)) throw FileFailure(file_name, FileError(EACCES));
  int fd = -1;
  const std::error_code refused =
      services_.files.OpenRegular(file_name, O_WRONLY | O_CREAT | O_TRUNC, fd, kNewFileMode);
  if (refused) throw FileFailure(file_name, refused);
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t count = ::write(fd, data.data() + written, data.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      ::close(fd);
      throw FileFailure(file_name, FileError(error));
    }
    written += static_cast<std::size_t>(count);
  }
  if (::close(fd) != 0) throw FileFailure(file_name, FileError(errno));
}

std::string DataSave::ReadTextFile(const std::string& file_name) {
  const std::string content = ReadWhole(services_.files, file_name, CurrentCallerLimits().file_read,
                                        [&](std::uint64_t size) { return OverCallersFileLimit(file_name, size); });
  return content.substr(0, content.find('\0'));
}

std::string DataSave::ReadPicture(const std::string& file_name) {
  const std::uint64_t callers = CurrentCallerLimits().file_read;
  const std::string bytes =
      ReadWhole(services_.files, file_name, std::min(kLargestPicture, callers), [&](std::uint64_t size) {
        return callers < kLargestPicture ? OverCallersFileLimit(file_name, size)
                                         : file_name + ": the picture is larger than the " +
                                               std::to_string(kLargestPicture >> 20) + " MiB this service reads.";
      });
  const std::string_view type = PictureType(bytes);
  if (type.empty()) throw DataSaveError(file_name + ": the file is no JPEG, PNG, GIF or BMP picture.");
  std::string base64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  base64.resize(static_cast<std::size_t>(length));
  return "data:" + std::string(type) + ";base64," + base64;
}

bool DataSave::RemoveFile(const std::string& file_name) {
  return !services_.files.Delete(file_name);
}

}  // namespace lumbra
