#include "command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process/launcher.h"
#include "platform/process/window_table.h"

extern char** environ;

namespace lumbra::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for a child until `deadline`; true when it ended, with its wait status.
bool Reap(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int RunCommand(const std::string& command, std::chrono::seconds bound) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  // The command starts with no signal blocked, whatever the test blocks for itself.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  std::string shell = "/bin/sh", option = "-c", text = command;
  char* argv[] = {shell.data(), option.data(), text.data(), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return -1;
  int status = 0;
  if (!Reap(pid, Clock::now() + bound, status)) {
    ::kill(-pid, SIGKILL);
    Reap(pid, Clock::now() + std::chrono::seconds(10), status);
    return kRanPastBound;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void EndLeftoverApplications(const std::filesystem::path& run_dir) {
  for (const auto& window : WindowTable(run_dir / "windows").List()) {
    ::kill(window.pid, SIGTERM);
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (ProcessAlive(window.pid) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ProcessAlive(window.pid)) ::kill(window.pid, SIGKILL);
  }
}

}  // namespace lumbra::testing
