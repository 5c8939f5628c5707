#include "platform/base/page_folders.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/base/code_page.h"
#include "platform/base/page_activity.h"
#include "platform/base/text.h"

namespace lumbra {
namespace fs = std::filesystem;
namespace {

thread_local PageFolders* installed_folders = nullptr;
thread_local int settings_scopes = 0;

bool IsBelow(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// The relative name openat2 takes for `host` below `folder`: "." for the folder itself.
fs::path RelativeTo(const fs::path& host, const fs::path& folder) {
  fs::path relative = host.lexically_relative(folder);
  return relative.empty() ? fs::path(".") : relative;
}

int OpenAt2(int folder, const fs::path& relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename elsewhere raced with the walk; the kernel asks for another try.
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN || attempt == 8) return static_cast<int>(fd);
  }
}

// The path the kernel keeps for an open descriptor.
std::optional<fs::path> KernelPath(int fd) {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::optional<PageFolder> PageFolder::Open(const fs::path& host) {
  const int fd = ::open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return PageFolder(host.lexically_normal(), std::make_shared<FileDescriptor>(fd));
}

int PageFolder::OpenBeneath(const fs::path& relative, int flags, mode_t mode) const {
  return OpenAt2(fd_->Get(), relative, flags, mode);
}

PageFolders::PageFolders(const std::vector<fs::path>& folders, const std::vector<fs::path>& own_state, fs::path current)
    : current_(std::move(current)) {
  for (const fs::path& state : own_state) {
    std::error_code error;
    const fs::path real = fs::weakly_canonical(state, error);
    state_.push_back(error ? state : real);
  }
  if (!own_state.empty()) {
    if (std::optional<PageFolder> system = PageFolder::Open(own_state.front())) system_ = Held{std::move(*system), false};
  }
  for (const fs::path& host : folders) {
    std::optional<PageFolder> folder = PageFolder::Open(host);
    if (!folder) continue;
    bool holds_state = false;
    if (const FileDescriptor probe(folder->OpenBeneath(".", O_PATH | O_DIRECTORY)); probe) {
      if (const std::optional<fs::path> kernel = KernelPath(probe.Get())) {
        for (const fs::path& state : state_) holds_state = holds_state || IsBelow(state, *kernel);
      }
    }
    folders_.push_back({std::move(*folder), holds_state});
  }
  std::stable_sort(folders_.begin(), folders_.end(), [](const Held& a, const Held& b) {
    return std::distance(a.folder.Host().begin(), a.folder.Host().end()) >
           std::distance(b.folder.Host().begin(), b.folder.Host().end());
  });
}

bool PageFolders::InState(int fd) const {
  const std::optional<fs::path> kernel = KernelPath(fd);
  if (!kernel) return true;  // a descriptor the kernel cannot name is not trusted
  return std::any_of(state_.begin(), state_.end(), [&](const fs::path& state) { return IsBelow(*kernel, state); });
}

int PageFolders::OpenIn(const Held& held, const fs::path& relative, int flags, mode_t mode) const {
  if (!held.holds_state) return held.folder.OpenBeneath(relative, flags, mode);
  // Below a folder that holds the workstation's state, the folder a name lies in is checked
  // before anything is made in it, and what opened is checked again.
  const fs::path parent = relative.has_parent_path() ? relative.parent_path() : fs::path(".");
  FileDescriptor folder(held.folder.OpenBeneath(parent, O_PATH | O_DIRECTORY));
  if (!folder) return -1;
  if (InState(folder.Get())) {
    errno = EACCES;
    return -1;
  }
  FileDescriptor opened(OpenAt2(folder.Get(), relative.filename().empty() ? fs::path(".") : relative.filename(),
                                flags, mode));
  if (!opened) return -1;
  if (InState(opened.Get())) {
    errno = EACCES;
    return -1;
  }
  return opened.Release();
}

int PageFolders::Open(const fs::path& host, int flags, mode_t mode) const {
  const int fd = OpenAmong(host, flags, mode, settings_scopes > 0);
  // A file opened for its bytes is the page's doing; the settings reader's are not.
  if (fd >= 0 && settings_scopes == 0 && !(flags & (O_PATH | O_DIRECTORY))) {
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
    ReportPageActivity(writes ? PageActivity::FileWritten : PageActivity::FileRead, host.string());
  }
  return fd;
}

bool PageFolders::MayBeCurrent(const fs::path& host) const {
  return FileDescriptor(OpenAmong(host, O_PATH | O_DIRECTORY, 0, false)).Get() >= 0;
}

int PageFolders::OpenAmong(const fs::path& host, int flags, mode_t mode, bool settings_too, bool by_links) const {
  std::vector<const Held*> candidates;
  for (const Held& held : folders_) {
    if (IsBelow(host, held.folder.Host())) candidates.push_back(&held);
  }
  if (settings_too && system_ && IsBelow(host, system_->folder.Host())) candidates.insert(candidates.begin(), &*system_);
  for (const Held* held : candidates) {
    const int fd = OpenIn(*held, RelativeTo(host, held->folder.Host()), flags, mode);
    if (fd >= 0) return fd;
    // Out of this folder, by a link or by the state check: another folder may hold it.
    if (errno != EXDEV && errno != ELOOP && errno != EACCES) return -1;
  }
  if (candidates.empty() && by_links) {
    // A granted folder is kept with its links resolved; a name may reach it through a link
    // above it (a home folder under a linked /home). The links only choose the folder: what
    // lies below it is still resolved beneath its descriptor.
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(host, error);
    if (!error && resolved != host) return OpenAmong(resolved, flags, mode, settings_too, false);
  }
  errno = EACCES;
  return -1;
}

int PageFolders::OpenParent(const fs::path& host, std::string& name) const {
  const std::string last = host.filename().string();
  if (last.empty() || last == "." || last == "..") {
    errno = EACCES;
    return -1;
  }
  const int fd = Open(host.parent_path(), O_PATH | O_DIRECTORY);
  if (fd >= 0) name = last;
  return fd;
}

bool PageFolders::Reaches(const fs::path& host) const {
  for (fs::path part = host;; part = part.parent_path()) {
    const FileDescriptor fd(Open(part, O_PATH));
    if (fd) return true;
    if (errno != ENOENT && errno != ENOTDIR) return false;
    if (!part.has_relative_path()) return false;
  }
}

std::vector<fs::path> PageFolders::Folders() const {
  std::vector<fs::path> hosts;
  for (const Held& held : folders_) hosts.push_back(held.folder.Host());
  std::sort(hosts.begin(), hosts.end());
  return hosts;
}

std::optional<std::string> PageFolders::FolderPathEntry(const fs::path& parent, std::string_view component) const {
  for (const Held& held : folders_) {
    const fs::path& folder = held.folder.Host();
    if (!IsBelow(folder, parent) || folder == parent) continue;
    const std::string entry = folder.lexically_relative(parent).begin()->string();
    if (EqualsNoCase(AnsiFromUtf8(entry), component)) return entry;
  }
  return std::nullopt;
}

fs::path PageFolders::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void PageFolders::SetCurrent(fs::path folder) {
  std::lock_guard lock(mutex_);
  current_ = std::move(folder);
}

ScopedPageFolders::ScopedPageFolders(PageFolders* folders) : previous_(installed_folders) { installed_folders = folders; }

ScopedPageFolders::~ScopedPageFolders() { installed_folders = previous_; }

PageFolders* CurrentPageFolders() { return installed_folders; }

ScopedWorkstationSettings::ScopedWorkstationSettings() { ++settings_scopes; }

ScopedWorkstationSettings::~ScopedWorkstationSettings() { --settings_scopes; }

}  // namespace lumbra
