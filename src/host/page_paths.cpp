#include "host/page_paths.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/automation/com_error.h"
#include "platform/base/code_page.h"
#include "platform/base/text.h"
#include "platform/base/win_path.h"

namespace lumbra {
namespace fs = std::filesystem;
namespace {

constexpr int kMostLinks = 40;  // as the host's own path walk allows
constexpr char kDefaultCaptureFolder[] = "c:\\TEMP";

bool IsBelow(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

bool IsDriveFolderName(const std::string& name) {
  return name.size() == 7 && name.starts_with("drive_") && name[6] >= 'a' && name[6] <= 'z';
}

fs::path ResolvedRoot(const RootLayout& root) {
  return ResolveLinks(fs::absolute(root.root)).value_or(root.root);
}

// The root's state folder ("registry", "system", "run") the resolved path lies in, or nullptr.
const char* StateFolderOf(const fs::path& resolved, const fs::path& root) {
  for (const char* state : {"registry", "system", "run"}) {
    if (IsBelow(resolved, root / state)) return state;
  }
  return nullptr;
}

}  // namespace

std::optional<fs::path> ResolveLinks(const fs::path& host) {
  std::vector<fs::path> pending;  // components still to walk, the next one last
  const auto push = [&pending](const fs::path& path) {
    const fs::path relative = path.relative_path();
    std::vector<fs::path> parts(relative.begin(), relative.end());
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  push(host);
  fs::path result = "/";
  int links = 0;
  while (!pending.empty()) {
    const fs::path part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      result = result.parent_path();
      continue;
    }
    fs::path next = result / part;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(next, error))) {
      result = std::move(next);
      continue;
    }
    // A link is followed even when its target does not exist: a write would create the target.
    const fs::path target = fs::read_symlink(next, error);
    if (error || ++links > kMostLinks) return std::nullopt;
    if (target.is_absolute()) result = "/";
    push(target);
  }
  return result;
}

PageFolders FoldersForPage(const FileSystem& files, const RootLayout& root, const std::string& capture_folder,
                           const std::vector<fs::path>& granted) {
  std::vector<fs::path> folders;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::error_code error;
    if (fs::is_directory(root.DriveDir(letter), error)) folders.push_back(root.DriveDir(letter));
  }
  folders.push_back(files.HostPath(capture_folder.empty() ? kDefaultCaptureFolder : capture_folder));
  folders.insert(folders.end(), granted.begin(), granted.end());
  return PageFolders(folders, {root.SystemDir(), root.RegistryDir(), root.RunDir()}, root.DriveDir('c'));
}

PagePaths::PagePaths(const FileSystem& files, const PageFolders& folders, RootLayout root, std::string origin,
                     std::string capture_folder)
    : files_(files),
      folders_(folders),
      root_(std::move(root)),
      origin_(std::move(origin)),
      capture_folder_(capture_folder.empty() ? kDefaultCaptureFolder : std::move(capture_folder)) {}

void PagePaths::Check(FileArg kind, const std::string& path, const std::string& where) const {
  if (kind == FileArg::None || path.empty()) return;  // an empty name names no file
  std::string named = AnsiFromUtf8(path);
  if (kind == FileArg::CaptureName) named = win_path::Join(capture_folder_, named);
  if (kind == FileArg::ForeignPath && !win_path::IsFullPath(named)) {
    throw ComError(E_ACCESSDENIED, where + ": this page may not name \"" + path +
                                       "\": another program opens it from its own folder, which no page reaches; give "
                                       "the full path of a file in the page's folders. Nothing was sent.");
  }
  // A pattern is matched by the file layer inside the page's folders only: its folder decides.
  if (kind == FileArg::Pattern) named = std::string(win_path::FolderPart(named));
  if (folders_.Reaches(files_.HostPath(named))) return;
  std::string reachable;
  for (const fs::path& folder : folders_.Folders()) {
    if (!reachable.empty()) reachable += ", ";
    const fs::path below_root = folder.lexically_relative(root_.root);
    if (!below_root.empty() && IsDriveFolderName(below_root.begin()->string()) &&
        std::next(below_root.begin()) == below_root.end()) {
      reachable += static_cast<char>(std::toupper(static_cast<unsigned char>(below_root.string()[6])));
      reachable += ":\\";
    } else {
      reachable += folder.string();
    }
  }
  throw ComError(E_ACCESSDENIED,
                 where + ": this page may not reach \"" + path + "\": a page of " + origin_ + " may reach only " +
                     reachable + " (the workstation's own files never); an administrator grants a folder with "
                     "`lumbra agent allow " + origin_ + " --files DIR`. Nothing was read, written or deleted.");
}

fs::path GrantableFolder(const FileSystem& files, const RootLayout& root, std::string_view dir) {
  const std::string text(dir);
  const std::optional<std::string> ansi = ExactAnsiFromUtf8(text);
  if (!ansi) throw std::runtime_error("--files " + text + ": " + *WhyNotAnsi(text) + "; grant a folder the code page can spell");
  const std::optional<fs::path> resolved = ResolveLinks(fs::absolute(files.HostPath(*ansi)));
  std::error_code error;
  if (dir.empty() || !resolved || !fs::is_directory(*resolved, error)) {
    throw std::runtime_error("--files " + text + ": no such folder");
  }
  if (const char* state = StateFolderOf(*resolved, ResolvedRoot(root))) {
    throw std::runtime_error("--files " + text + ": " + resolved->string() + " is in the workstation's own " + state +
                             " folder, which no page may reach");
  }
  if (Utf8FromAnsi(AnsiFromUtf8(resolved->string())) != resolved->string()) {
    throw std::runtime_error("--files " + text + ": the registry cannot keep the name " + resolved->string() +
                             "; grant a folder whose name has no characters beyond " + WorkstationCodePage().Name());
  }
  return *resolved;
}

}  // namespace lumbra
