#include "private_cups.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "command.h"

extern char** environ;

namespace lumbra::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(10);

bool Accepts(const fs::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

void WriteFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read |
                                                                                fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Waits for a child with a bound; true when it ended, with its exit status.
bool WaitFor(pid_t pid, Clock::duration limit, int& status) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

pid_t Spawn(const std::vector<std::string>& argv, const fs::path& output) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The child starts with no signal blocked, whatever the caller blocks for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  return pid;
}

// Keeps every job: the document under the folder named by the device URI, and its options.
constexpr const char* kKeepBackend = R"(#!/bin/sh
if [ $# -eq 0 ]; then
  echo 'direct keep "Unknown" "Keeps each job in a folder"'
  exit 0
fi
dir="${DEVICE_URI#keep:}"
if [ -n "$6" ]; then cp "$6" "$dir/.job-$1"; else cat > "$dir/.job-$1"; fi || exit 1
printf '%s\n' "copies=$4 $5" > "$dir/job-$1.options"
mv "$dir/.job-$1" "$dir/job-$1.pdf"
)";

constexpr const char* kFailingBackend = R"(#!/bin/sh
if [ $# -eq 0 ]; then
  echo 'direct fail "Unknown" "Fails every job"'
  exit 0
fi
cat > /dev/null
echo "ERROR: this printer always fails" >&2
exit 1
)";

}  // namespace

PrivateCups::PrivateCups() {
  std::string pattern = (fs::temp_directory_path() / "lumbra-cups-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a folder for cupsd");
  folder_ = pattern;
  try {
    WriteConfiguration();
    ::setenv("CUPS_SERVER", Socket().c_str(), 1);
    Start();
    AddQueues();
  } catch (...) {
    Stop();
    throw;
  }
}

PrivateCups::~PrivateCups() { Stop(); }

void PrivateCups::WriteConfiguration() const {
  for (const char* sub : {"bin/backend", "state", "cache", "spool/tmp", "tmp", "log", "ppd", "printed"}) {
    fs::create_directories(folder_ / sub);
  }
  // The server's programs are the installed ones, plus two backends of our own.
  const fs::path installed = "/usr/lib/cups";
  for (const auto& entry : fs::directory_iterator(installed)) {
    if (entry.path().filename() != "backend") fs::create_symlink(entry.path(), folder_ / "bin" / entry.path().filename());
  }
  if (fs::exists(installed / "backend")) {
    for (const auto& entry : fs::directory_iterator(installed / "backend")) {
      fs::create_symlink(entry.path(), folder_ / "bin/backend" / entry.path().filename());
    }
  }
  // Mode 0700: cupsd runs such a backend as root, so it may write where the test reads.
  WriteFile(folder_ / "bin/backend/keep", kKeepBackend, fs::perms::owner_all);
  WriteFile(folder_ / "bin/backend/fail", kFailingBackend, fs::perms::owner_all);
  fs::permissions(folder_ / "printed", fs::perms::all);

  const std::string root = folder_.string();
  WriteFile(folder_ / "cups-files.conf",
            "ServerRoot " + root + "\nServerBin " + root + "/bin\nStateDir " + root + "/state\nCacheDir " + root +
                "/cache\nRequestRoot " + root + "/spool\nTempDir " + root + "/spool/tmp\nAccessLog " + root +
                "/log/access_log\nErrorLog " + root + "/log/error_log\nPageLog " + root +
                "/log/page_log\nFileDevice Yes\nSandboxing Relaxed\n");
  WriteFile(folder_ / "cupsd.conf",
            "Listen " + Socket().string() +
                "\nErrorPolicy abort-job\nPreserveJobHistory Yes\nPreserveJobFiles No\nBrowsing Off\n"
                "LogLevel info\nWebInterface No\n"
                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
}

void PrivateCups::Start() {
  pid_ = Spawn({"cupsd", "-f", "-c", (folder_ / "cupsd.conf").string(), "-s", (folder_ / "cups-files.conf").string()},
               folder_ / "log/cupsd.out");
  const auto deadline = Clock::now() + kStartLimit;
  while (!Accepts(Socket())) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      throw std::runtime_error("cupsd ended at start (status " + std::to_string(status) + "): " +
                               ReadAll(folder_ / "log/cupsd.out") + ErrorLogTail());
    }
    if (Clock::now() > deadline) {
      throw std::runtime_error("cupsd did not listen on " + Socket().string() + " within " + std::to_string(kStartLimit.count()) + " s" + ErrorLogTail());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PrivateCups::AddQueues() const {
  const std::string keep = "keep:" + Printed().string();
  const std::vector<std::vector<std::string>> commands = {
      {"lpadmin", "-p", kFileQueue, "-E", "-v", keep, "-m", "raw"},
      {"lpadmin", "-p", kFailingQueue, "-E", "-v", "fail:/", "-m", "raw"},
      {"lpadmin", "-p", kStoppedQueue, "-E", "-v", keep, "-m", "raw"},
      {"cupsdisable", kStoppedQueue},
      {"lpadmin", "-p", kRejectingQueue, "-E", "-v", keep, "-m", "raw"},
      {"cupsreject", kRejectingQueue},
      {"lpadmin", "-d", kFileQueue},
  };
  for (const auto& command : commands) {
    const CommandResult result = Run(command);
    if (result.status != 0) {
      std::string line;
      for (const std::string& word : command) line += (line.empty() ? "" : " ") + word;
      throw std::runtime_error(line + " failed: " + result.output + ErrorLogTail());
    }
  }
}

PrivateCups::CommandResult PrivateCups::Run(const std::vector<std::string>& argv,
                                            std::chrono::milliseconds limit) const {
  static int serial = 0;
  const fs::path output = folder_ / "log" / ("command-" + std::to_string(++serial) + ".out");
  const pid_t pid = Spawn(argv, output);
  CommandResult result;
  int status = 0;
  if (!WaitFor(pid, limit, status)) {
    ::kill(pid, SIGKILL);
    WaitFor(pid, kStopLimit, status);
    result.output = ReadAll(output);
    return result;
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = ReadAll(output);
  return result;
}

void PrivateCups::Stop() {
  if (pid_ > 0) {
    int status = 0;
    ::kill(pid_, SIGTERM);
    if (!WaitFor(pid_, kStopLimit, status)) {
      ::kill(pid_, SIGKILL);
      WaitFor(pid_, kStopLimit, status);
    }
    pid_ = 0;
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string PrivateCups::ErrorLogTail() const {
  const std::string log = ReadAll(folder_ / "log/error_log");
  if (log.empty()) return "";
  return "\nend of cupsd's error log:\n" + log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

}  // namespace lumbra::testing
