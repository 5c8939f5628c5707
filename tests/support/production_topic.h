#pragma once
// The production application's side of the command channel, as the control tests script it:
// it takes the "Production" topic, lets every advise loop start and keeps the commands it was
// sent. A test's production derives from it and says how it executes and what it answers.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel/dde_server.h"

namespace lumbra::testing {

class ProductionTopic : public DdeServerHandler {
 public:
  bool AcceptTopic(std::string_view topic) override { return topic == "Production"; }
  DdeError AdviseStart(std::string_view, std::uint32_t) override { return DdeError::None; }

  std::vector<std::string> Commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 protected:
  // The server calls from its own thread; the derived class holds this while it executes.
  std::mutex mutex_;
  std::vector<std::string> commands_;
};

}  // namespace lumbra::testing
