#include "printctl/tolerant_registry.h"

#include "platform/ui/user_interface.h"

namespace lumbra {

TolerantRegistry::TolerantRegistry(const Registry& registry, UserInterface& ui, std::string caption)
    : registry_(registry), ui_(ui), caption_(std::move(caption)) {}

void TolerantRegistry::Warn(const std::string& what) {
  // One damaged file fails every read of its hive; the operator needs to hear it once.
  if (warned_) return;
  warned_ = true;
  MessageBoxRequest request;
  request.text = what + "\nThe control goes on with its default settings.";
  request.caption = caption_;
  request.icon = Icon::Warning;
  ui_.ShowMessage(request);
}

}  // namespace lumbra
