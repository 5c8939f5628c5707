#pragma once
// The folders a page may reach, and the refusal a page reads when it names a file outside
// them. The file layer decides, by descriptor, whenever a file is used while the page's call
// runs (page_folders.h); this check in front of each member refuses a marked argument (the
// members' FileArg declarations) before the member starts, with a message that helps.
//
// Reachable: the workstation root's drive folders, the capture folder (TEMP) and the folders
// the origin's grant names. Never: the root's own state (registry/, system/, run/), whatever
// else holds it. A refusal is ComError E_ACCESSDENIED naming the page's own text and the
// folders it may reach, never what the name leads to or whether it exists.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/base/files.h"
#include "platform/base/page_folders.h"
#include "platform/base/root.h"

namespace lumbra {

// The folders a page of an origin may use: the drive folders below the root, the capture
// folder (`capture_folder`, component text: TEMP as the workstation has it, "" when unset,
// which the capture control reads as "c:\TEMP") and `granted`, host folders; its current
// folder starts at the root of drive C.
PageFolders FoldersForPage(const FileSystem& files, const RootLayout& root, const std::string& capture_folder,
                           const std::vector<std::filesystem::path>& granted);

class PagePaths final : public FileArgCheck {
 public:
  PagePaths(const FileSystem& files, const PageFolders& folders, RootLayout root, std::string origin,
            std::string capture_folder);

  void Check(FileArg kind, const std::string& path, const std::string& where) const override;

 private:
  const FileSystem& files_;
  const PageFolders& folders_;
  RootLayout root_;
  std::string origin_;
  std::string capture_folder_;
};

// The folder an administrator's `--files DIR` stands for (a Windows path or a host path), links
// resolved. std::runtime_error, with the reason, when it is no folder, when it lies in the
// root's own state, or when its name cannot be kept.
std::filesystem::path GrantableFolder(const FileSystem& files, const RootLayout& root, std::string_view dir);

// The host path with every symbolic link in it followed, dangling ones included (the file a
// write would create); nullopt after 40 links. `host` is absolute.
std::optional<std::filesystem::path> ResolveLinks(const std::filesystem::path& host);

}  // namespace lumbra
