#pragma once
// lumbra-site (or another server that names its loopback port in its output) started as a separate process for end-to-end tests, and stopped again.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumbra::testing {

class SiteProcess {
 public:
  SiteProcess() = default;
  ~SiteProcess() { Stop(); }
  SiteProcess(const SiteProcess&) = delete;
  SiteProcess& operator=(const SiteProcess&) = delete;

  // Starts the program with its arguments, its output going to `output`, and waits at most
  // `limit` until it says which loopback port it serves. "" on success, else what went wrong
  // (at once when the program ends before it serves).
  std::string Start(const std::string& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& output, std::chrono::seconds limit);
  int Port() const { return port_; }
  // Asks the program to end, and kills it when it has not ended within a few seconds.
  void Stop();
  // Kills it at once (SIGKILL), as a crash would end it, and reaps it.
  void Kill();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace lumbra::testing
