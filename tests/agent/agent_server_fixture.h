#pragma once
// The agent as a browser meets it: a page through Beast's WebSocket client, and the service
// started in-process on a free port of a temporary workstation root.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "test_page.h"
#include "host/agent_access.h"
#include "host/agent_server.h"

namespace lumbra::testing {

class AgentServerTest : public AgentFixture {
 protected:
  static constexpr const char* kOrigin = "https://cards.example";

  void Start(AgentOptions options = {}) {
    options.port = 0;
    server_.emplace(options, temp.services, [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    });
    server_->Start();
  }
  void Allow(const std::string& origin, bool unsafe = false, std::vector<std::filesystem::path> folders = {}) {
    AllowOrigin(temp.registry, {origin, unsafe, std::move(folders)});
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }
  // Waits, within a bound, until the agent has no connection left.
  bool AllPagesGone() {
    for (auto until = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < until;) {
      if (server_->Connections() == 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::optional<AgentServer> server_;
};

}  // namespace lumbra::testing
