#include "capturectl/capture_folder.h"

#include <cctype>
#include <filesystem>

#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/base/win_path.h"

namespace lumbra::capture {
namespace {

constexpr char kDefaultFolder[] = "c:\\TEMP";

char SwappedDrive(char letter) { return letter == 'c' ? 'd' : 'c'; }

std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string OtherDriveFolder(const FileSystem& files, const std::string& folder) {
  if (win_path::HasDrivePrefix(folder)) {
    std::string twin = LowerAscii(folder);
    twin[0] = SwappedDrive(twin[0]);
    return twin;
  }
  if (folder.empty() || folder.front() != '/') return folder;
  const std::filesystem::path host = std::filesystem::path(Utf8FromAnsi(folder)).lexically_normal();
  const std::filesystem::path below_root = host.lexically_relative(files.Root());
  if (below_root.empty() || *below_root.begin() == "..") return folder;
  const std::string drive = below_root.begin()->string();
  if (drive.size() != 7 || !drive.starts_with("drive_")) return folder;
  std::string twin(1, SwappedDrive(static_cast<char>(std::tolower(static_cast<unsigned char>(drive[6])))));
  twin += ":";
  for (auto part = std::next(below_root.begin()); part != below_root.end(); ++part) {
    twin += "\\" + AnsiFromUtf8(part->string());
  }
  if (twin.size() == 2) twin += "\\";
  return twin;
}

CaptureFolder ResolveCaptureFolder(const FileSystem& files, std::string temp) {
  if (temp.empty()) {
    temp = kDefaultFolder;
    files.CreateFolder(temp);
  }
  if (files.SetCurrentFolder(temp)) {
    temp = OtherDriveFolder(files, temp);
    if (files.SetCurrentFolder(temp)) return {false, temp};
  }
  return {true, win_path::WithFinalBackslash(std::move(temp))};
}

}  // namespace lumbra::capture
