#pragma once
// The line between the agent and one page: whole text messages both ways. The WebSocket
// connection is one; the message-handler tests and the fuzzer use their own.
#include <chrono>
#include <optional>
#include <string>

namespace lumbra {

using Deadline = std::chrono::steady_clock::time_point;

class PageChannel {
 public:
  virtual ~PageChannel() = default;
  // False when the page is gone; the message is then dropped.
  virtual bool Send(const std::string& text) = 0;
  // The page's next message, or nullopt when the deadline passes or the page is gone.
  virtual std::optional<std::string> Receive(Deadline deadline) = 0;
  virtual bool Open() const = 0;
};

}  // namespace lumbra
