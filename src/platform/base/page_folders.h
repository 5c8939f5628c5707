#pragma once
// The folders a page may use, held open. While a page's call runs, the file layer resolves
// every name beneath one of them by descriptor (openat2 with RESOLVE_BENEATH), at the moment
// it opens, creates, deletes, renames, lists or changes into it: a link or a ".." that leads
// out fails however the name was spelled, stored or swapped since it was checked. A name
// outside them all fails with EACCES, whether or not anything is there.
//
// The workstation's own state (registry/, system/, run/) is never reached, even below a
// folder that holds it; the settings reader and the launcher reach the system folder while a
// ScopedWorkstationSettings lives, beneath that folder only.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumbra {

// A descriptor, closed with its owner.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release();

 private:
  int fd_ = -1;
};

// One folder held open (O_PATH). The kernel resolves every name beneath it.
class PageFolder {
 public:
  // nullopt when `host` is no folder that opens.
  static std::optional<PageFolder> Open(const std::filesystem::path& host);

  const std::filesystem::path& Host() const { return host_; }
  // `relative` ("." for the folder itself) opened beneath the folder; -1 with errno, EXDEV
  // when a link or ".." in it leads out, ELOOP for a magic link.
  int OpenBeneath(const std::filesystem::path& relative, int flags, mode_t mode = 0) const;

 private:
  PageFolder(std::filesystem::path host, std::shared_ptr<FileDescriptor> fd)
      : host_(std::move(host)), fd_(std::move(fd)) {}

  std::filesystem::path host_;
  std::shared_ptr<FileDescriptor> fd_;  // shared by copies, closed with the last
};

class PageFolders {
 public:
  // `folders`: host folders the page may use (those that do not open are left out).
  // `own_state`: the workstation's state folders, never reached below any of them; the first
  // is the system folder, which ScopedWorkstationSettings opens. `current`: the page's first
  // current folder.
  PageFolders(const std::vector<std::filesystem::path>& folders, const std::vector<std::filesystem::path>& own_state,
              std::filesystem::path current);

  // `host` (absolute, without "." or ".." components) opened beneath the folder that holds it;
  // -1 with errno, EACCES when no folder it may use holds it.
  int Open(const std::filesystem::path& host, int flags, mode_t mode = 0) const;
  // The folder `host` lies in, opened beneath (O_PATH), with `name` set to its last name: for
  // the *at calls on that name alone. -1 with errno, as Open.
  int OpenParent(const std::filesystem::path& host, std::string& name) const;
  // Whether a name the page gives for `host` stays in its folders: the deepest part of it that
  // exists opens beneath one of them.
  bool Reaches(const std::filesystem::path& host) const;

  // The host folders, for messages.
  std::vector<std::filesystem::path> Folders() const;
  // Above its folders a page can list nothing, so names are matched without regard to case
  // against the folders' own paths: the host name of the entry of `parent` that a folder of the
  // page passes through and that `component` names in any case, if any.
  std::optional<std::string> FolderPathEntry(const std::filesystem::path& parent, std::string_view component) const;

  // Whether `host` is a folder the page may make its current folder: one of its own, never
  // the system folder the settings reader reaches.
  bool MayBeCurrent(const std::filesystem::path& host) const;
  // The page's own current folder: nothing another page does moves it.
  std::filesystem::path Current() const;
  void SetCurrent(std::filesystem::path folder);

 private:
  struct Held {
    PageFolder folder;
    bool holds_state;  // the workstation's state lies below it: every open is checked for it
  };
  int OpenAmong(const std::filesystem::path& host, int flags, mode_t mode, bool settings_too,
                bool by_links = true) const;
  int OpenIn(const Held& held, const std::filesystem::path& relative, int flags, mode_t mode) const;
  bool InState(int fd) const;

  std::vector<Held> folders_;  // the deepest first
  std::optional<Held> system_;  // while ScopedWorkstationSettings lives
  std::vector<std::filesystem::path> state_;  // as the kernel names them
  mutable std::mutex mutex_;
  std::filesystem::path current_;
};

// The page's folders, installed for the calls this thread makes while the scope lives.
class ScopedPageFolders {
 public:
  explicit ScopedPageFolders(PageFolders* folders);
  ~ScopedPageFolders();
  ScopedPageFolders(const ScopedPageFolders&) = delete;
  ScopedPageFolders& operator=(const ScopedPageFolders&) = delete;

 private:
  PageFolders* previous_;
};

// The folders installed on this thread, or nullptr: full access (`lumbra run`).
PageFolders* CurrentPageFolders();

// The settings reader and the launcher read the workstation's settings in the system folder by
// names they build themselves: while this lives, the page's folders on this thread include the
// system folder (beneath it only, never registry/ or run/).
class ScopedWorkstationSettings {
 public:
  ScopedWorkstationSettings();
  ~ScopedWorkstationSettings();
  ScopedWorkstationSettings(const ScopedWorkstationSettings&) = delete;
  ScopedWorkstationSettings& operator=(const ScopedWorkstationSettings&) = delete;
};

}  // namespace lumbra
