#pragma once
// The files a page may reach: the one rule the agent applies to every value a page hands a
// component that names a file or folder (the members' FileArg declarations), after the file
// layer's mapping, "..", case and symbolic links are resolved.
//
// Allowed: the workstation root's drive folders, the capture folder (TEMP), the folders the
// origin's grant names, and the files the operator chose in a file dialog of this page.
// Never: the root's own state (registry/, system/, run/), whatever else allows it.
// A refusal is ComError E_ACCESSDENIED naming the path and the remedy; the member does not run.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/base/files.h"
#include "platform/base/root.h"

namespace lumbra {

class PagePaths final : public FileArgCheck {
 public:
  // `capture_folder`: TEMP as the workstation has it (component text; "" when unset, which the
  // capture control reads as "c:\TEMP"). `granted`: the host folders the origin's grant adds.
  PagePaths(const FileSystem& files, RootLayout root, std::string origin, std::string capture_folder,
            std::vector<std::filesystem::path> granted);

  void Check(FileArg kind, const std::string& path, const std::string& where) const override;

  // A file the operator chose in one of this page's file dialogs (component text): the page
  // may name it from now on, as long as it is not the root's own state.
  void AddChosen(std::string_view path);

  // The host path a page's path (component text) stands for, links resolved; nullopt when its
  // links go round in circles.
  std::optional<std::filesystem::path> Resolve(FileArg kind, std::string_view path) const;

 private:
  // Why the resolved host path is out of reach, or nullopt when the page may reach it.
  std::optional<std::string> Refusal(const std::filesystem::path& resolved) const;

  const FileSystem& files_;
  RootLayout root_;
  std::string origin_;
  std::string capture_folder_;
  std::vector<std::filesystem::path> granted_;
  std::set<std::filesystem::path> chosen_;
};

// The folder an administrator's `--files DIR` stands for (a Windows path or a host path), links
// resolved. std::runtime_error, with the reason, when it is no folder, when the root's own state
// lies in it, or when its name cannot be kept.
std::filesystem::path GrantableFolder(const FileSystem& files, const RootLayout& root, std::string_view dir);

// The host path with every symbolic link in it followed, dangling ones included (the file a
// write would create); nullopt after 40 links. `host` is absolute.
std::optional<std::filesystem::path> ResolveLinks(const std::filesystem::path& host);

}  // namespace lumbra
