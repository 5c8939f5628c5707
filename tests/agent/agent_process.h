#pragma once
// A real `lumbra agent` process on a free port of a temporary workstation root, for the tests
// that measure what it holds: its peak memory (VmHWM, which ResetPeak starts afresh) and its
// CPU time come from /proc.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumbra::testing {

class AgentProcess {
 public:
  AgentProcess(const std::filesystem::path& root, const std::filesystem::path& log, std::vector<std::string> options = {})
      : log_(log) {
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) Launch(root, FreePort(), options);
  }
  ~AgentProcess() { Stop(); }
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // 0 when the agent did not start; the log says why.
  std::uint16_t Port() const { return port_; }
  std::string Log() const { return ReadText(log_); }

  // A field of /proc/PID/status in kB, such as "VmRSS" or "VmHWM"; -1 when it cannot be read.
  long StatusKb(const std::string& field) const {
    std::istringstream status(ReadText("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
  }
  // The peak (VmHWM) starts again from what the process holds now.
  void ResetPeak() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }
  // User and system time the process has used, in seconds.
  double CpuSeconds() const {
    const std::string stat = ReadText("/proc/" + std::to_string(pid_) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state ... cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         waitpid(pid_, &status, WNOHANG) == 0;) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the agent did not stop within 30 s of SIGTERM";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  static std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  static std::uint16_t FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
  }

  void Launch(const std::filesystem::path& root, std::uint16_t port, const std::vector<std::string>& options) {
    std::vector<std::string> words = {LUMBRA_PATH, "agent", "--port", std::to_string(port)};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Under AddressSanitizer freed memory waits in a quarantine of up to 256 MB before it is used
    // again, which would count every temporary a request ever made: a small one measures what
    // the agent holds. Builds without the sanitizer ignore the variable.
    std::string sanitizer = "ASAN_OPTIONS=quarantine_size_mb=16";
    std::vector<std::string> environment = {"LUMBRA_ROOT=" + root.string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      if (variable.starts_with("ASAN_OPTIONS=")) {
        sanitizer = std::string(variable) + ":quarantine_size_mb=16";
      } else if (!variable.starts_with("LUMBRA_ROOT=")) {
        environment.emplace_back(variable);
      }
    }
    environment.push_back(sanitizer);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed = posix_spawn(&pid_, LUMBRA_PATH, &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (failed != 0) {
      pid_ = -1;
      return;
    }
    // Started once it says where it listens; a taken port ends it at once.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      if (Log().find("listening on") != std::string::npos) {
        port_ = port;
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
  }

  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace lumbra::testing
