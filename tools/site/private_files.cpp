#include "site/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/base/whole_file.h"

namespace lumbra::site {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void ThrowErrno(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

}  // namespace

void MakePrivateFolder(const fs::path& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
}

bool CreatePrivateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  ThrowErrno("cannot create the folder", folder);
}

PrivateFile::PrivateFile(const fs::path& file)
    : path_(file), fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) {
  if (fd_ < 0) ThrowErrno("cannot create", file);
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), ok_(other.ok_) {}

PrivateFile::~PrivateFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool PrivateFile::Write(std::string_view bytes) {
  while (ok_ && !bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ok_ = false;
    } else {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  return ok_;
}

bool PrivateFile::Close() {
  if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0) ok_ = false;
  return ok_;
}

void WritePrivateFile(const fs::path& file, std::string_view bytes) {
  PrivateFile out(file);
  if (!out.Write(bytes) || !out.Close()) throw std::runtime_error("cannot write " + file.string());
}

bool ReplacePrivateFile(const fs::path& target, std::string_view bytes) {
  return !ReplaceFileWhole(target, bytes, Durability::Machine);
}

}  // namespace lumbra::site
