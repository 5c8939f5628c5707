#pragma once
// The agent in the background, for a login without a systemd user session: `lumbra agent
// --detach` leaves a process of its own session that serves until `lumbra agent stop`. A lock
// on the pid file, held for the agent's life, tells a running agent from a stale file.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace lumbra {

// The caller's side of a detach: the background agent tells it once whether it listens.
class DetachedStart {
 public:
  // Forks. In the caller, returns its exit status once the agent has said how its start went
  // (or after `wait`); in the agent, nullopt, with its output going to `log` and its pid in
  // `pid_file`. Exit status 1 also for an agent already running for that pid file.
  std::optional<int> Fork(const std::filesystem::path& pid_file, const std::filesystem::path& log, std::ostream& out,
                          std::ostream& err);
  // The agent's side: say that it listens (on `where`), or why it cannot.
  void Ready(const std::string& where);
  void Failed(const std::string& why);

 private:
  void Tell(const std::string& message);
  int pipe_ = -1;
};

// Sends SIGTERM to the agent holding the pid file's lock and waits, bounded, until it has
// ended. Exit status 0 stopped, 1 none running or it did not end.
int StopDetachedAgent(const std::filesystem::path& pid_file, std::ostream& out, std::ostream& err);

}  // namespace lumbra
