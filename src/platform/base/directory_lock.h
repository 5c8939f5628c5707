#pragma once
// An exclusive lock on a folder (flock on the folder itself), among every process and thread that
// takes it. The folder is opened as the file layer opens it (beneath the page's folders while a
// page's call runs). The wait is bounded; Held() tells whether the lock was had in time.
#include <chrono>
#include <filesystem>

namespace lumbra {

class DirectoryLock {
 public:
  DirectoryLock(const std::filesystem::path& folder, std::chrono::seconds bound);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool Held() const { return held_; }

 private:
  int descriptor_;
  bool held_ = false;
};

}  // namespace lumbra
