#pragma once
// A private CUPS scheduler for tests, started the way CUPS's own test suite starts one: a
// temporary server root with its own cupsd.conf and cups-files.conf, listening on a socket of
// its own and on no network port (a port probed free could be taken before cupsd binds it, and
// every client reaches it through the socket). CUPS_SERVER points this process (and the commands it runs)
// at it; the machine's own CUPS is never touched.
//
// Queues (raw, so the document reaches the backend unchanged):
//   lumbra-file     the default: keeps every job's document as <Printed()>/job-<id>.pdf and its
//                   options as job-<id>.options
//   lumbra-fail     its backend fails, so its jobs end aborted
//   lumbra-stopped  accepts jobs but does not print them: they stay pending until cancelled
//   lumbra-reject   rejects every job
// Every wait is bounded; a scheduler that does not come up is an exception that carries the
// reason and the end of cupsd's error log.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumbra::testing {

class PrivateCups {
 public:
  static constexpr const char* kFileQueue = "lumbra-file";
  static constexpr const char* kFailingQueue = "lumbra-fail";
  static constexpr const char* kStoppedQueue = "lumbra-stopped";
  static constexpr const char* kRejectingQueue = "lumbra-reject";

  PrivateCups();  // throws std::runtime_error when the scheduler cannot start
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  std::filesystem::path Socket() const { return folder_ / "cups.sock"; }
  // Where lumbra-file's backend keeps the documents.
  std::filesystem::path Printed() const { return folder_ / "printed"; }

  struct CommandResult {
    int status = -1;  // exit status; -1 when it did not end in time
    std::string output;
  };
  // Runs a CUPS command (lp, lpstat, cancel, lpadmin, ...) against this scheduler.
  CommandResult Run(const std::vector<std::string>& argv,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  void WriteConfiguration() const;
  void Start();
  void AddQueues() const;
  void Stop();
  std::string ErrorLogTail() const;

  std::filesystem::path folder_;
  pid_t pid_ = 0;
};

}  // namespace lumbra::testing
