/*
 * Takes an exclusive flock on a folder ("." when the path is empty), retrying a non-blocking
 * attempt every 5 ms until it succeeds, fails for another reason, or the bound passes; the
 * destructor's close releases it.
 */
#include "platform/base/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/base/files.h"

namespace lumbra {

DirectoryLock::DirectoryLock(const std::filesystem::path& folder, std::chrono::seconds bound)
    : descriptor_(OpenHostPath(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // A failed open leaves held_ false without any attempt.
  while (descriptor_ >= 0 && !held_) {
    held_ = ::flock(descriptor_, LOCK_EX | LOCK_NB) == 0;
    // The deadline is checked after an attempt, so a bound of zero still tries exactly once.
    if (held_ || (errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

DirectoryLock::~DirectoryLock() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace lumbra
