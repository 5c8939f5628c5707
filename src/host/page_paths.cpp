#include "host/page_paths.h"

#include <algorithm>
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

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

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

PagePaths::PagePaths(const FileSystem& files, RootLayout root, std::string origin, std::string capture_folder,
                     std::vector<fs::path> granted)
    : files_(files),
      root_(std::move(root)),
      origin_(std::move(origin)),
      capture_folder_(capture_folder.empty() ? kDefaultCaptureFolder : std::move(capture_folder)),
      granted_(std::move(granted)) {}

std::optional<fs::path> PagePaths::Resolve(FileArg kind, std::string_view path) const {
  std::string named(path);
  if (kind == FileArg::CaptureName) {
    named = win_path::Join(capture_folder_, named);
  } else if (kind == FileArg::Pattern) {
    // The file a pattern names is the first entry that matches it, as the member finds it.
    const std::string folder(win_path::FolderPart(named));
    if (HasWildcard(std::string_view(named).substr(folder.size()))) {
      const std::optional<std::string> entry = files_.FindFirst(named);
      named = folder + entry.value_or("");
    }
  }
  return ResolveLinks(fs::absolute(files_.HostPath(named)));
}

std::optional<std::string> PagePaths::Refusal(const fs::path& resolved) const {
  const fs::path root = ResolvedRoot(root_);
  if (const char* state = StateFolderOf(resolved, root)) {
    return "it leads to " + resolved.string() + ", in the workstation's own " + state +
           " folder, which no page may reach";
  }
  if (IsBelow(resolved, root) && resolved != root && IsDriveFolderName(resolved.lexically_relative(root).begin()->string())) {
    return std::nullopt;
  }
  const std::optional<fs::path> capture = ResolveLinks(fs::absolute(files_.HostPath(capture_folder_)));
  if (capture && IsBelow(resolved, *capture)) return std::nullopt;
  for (const fs::path& folder : granted_) {
    if (const std::optional<fs::path> granted = ResolveLinks(folder); granted && IsBelow(resolved, *granted)) {
      return std::nullopt;
    }
  }
  if (chosen_.contains(resolved)) return std::nullopt;
  return "it leads to " + resolved.string() + ", outside the drive folders, the capture folder (" + Utf8FromAnsi(capture_folder_) +
         ") and the folders granted to " + origin_ + "; an administrator grants a folder with `lumbra agent allow " +
         origin_ + " --files DIR`, or the operator chooses the file in a file dialog";
}

void PagePaths::Check(FileArg kind, const std::string& path, const std::string& where) const {
  if (kind == FileArg::None || path.empty()) return;  // an empty name names no file
  const std::optional<fs::path> resolved = Resolve(kind, AnsiFromUtf8(path));
  const std::optional<std::string> refusal =
      resolved ? Refusal(*resolved) : std::optional<std::string>("its symbolic links go round in circles");
  if (!refusal) return;
  throw ComError(E_ACCESSDENIED,
                 where + ": this page may not reach \"" + path + "\": " + *refusal +
                     ". Nothing was read, written or deleted.");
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

void PagePaths::AddChosen(std::string_view path) {
  if (path.empty()) return;
  if (std::optional<fs::path> resolved = Resolve(FileArg::Path, path)) chosen_.insert(std::move(*resolved));
}

}  // namespace lumbra
