#pragma once
// The browser agent: a WebSocket service on the loopback interface through which pages of
// allowed origins create and script the registered components. Each connection is served by
// a thread of its own, the page's apartment (see PageSession).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/agent_access.h"
#include "host/page_session.h"
#include "platform/base/services.h"

namespace lumbra {

struct AgentOptions {
  std::uint16_t port = kDefaultAgentPort;  // 0: a free port, for tests
  std::size_t max_frame = 1 << 20;         // bytes of one incoming message
  std::size_t max_connections = 16;  // pages, once their handshake is done
  // Connections still in their opening handshake: they take no page's place, have their own
  // cap, and must complete the handshake within handshake_wait of their arrival.
  std::size_t max_pending = 32;
  std::chrono::milliseconds handshake_wait = std::chrono::seconds(5);
  std::chrono::milliseconds idle = std::chrono::minutes(10);
  // The bound of every write to a page.
  std::chrono::milliseconds io_wait = std::chrono::seconds(10);
  PageLimits page;
  // The administrator's settings (machine_settings.h), read at each handshake so that a change
  // holds without a restart; empty: none.
  std::filesystem::path machine_settings;
  // The operator's record of what pages did (activity_log.h); empty: none kept.
  std::filesystem::path activity_log;
};

// Receives one line per handshake and refusal, without a line break. Connections of another
// user than the agent's own are closed before their handshake.
using AgentLog = std::function<void(const std::string& line)>;

class AgentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AgentServer {
 public:
  // `shared` must outlive the server; each page gets its own user-interface port.
  AgentServer(AgentOptions options, const Services& shared, AgentLog log);
  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // Listens on 127.0.0.1 and ::1 (when the machine has IPv6). Throws AgentError, for a taken
  // port "port N is in use".
  void Start();
  std::uint16_t Port() const;
  // Stops listening, closes every connection and waits for their threads, which end once
  // the call they run returns.
  void Stop();
  // Connections being served now, pages and handshakes.
  std::size_t Connections() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// "2026-12-12T14:03:07Z lumbra agent: ORIGIN: OUTCOME", with anything unprintable in the
// origin, and every control character in the outcome, replaced.
std::string AgentLogLine(std::string_view origin, std::string_view outcome);
// "2026-12-12T14:03:07Z lumbra agent: EVENT": the agent's own start and stop.
std::string AgentEventLine(std::string_view event);

}  // namespace lumbra
