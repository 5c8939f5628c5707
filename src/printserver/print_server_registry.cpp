#include "printserver/print_server_registry.h"

#include "platform/base/registry.h"
#include "printserver/outside_classes.h"

namespace lumbra {

bool PrintServerRegistered(const Registry& registry) {
  return registry.KeyExists(Hive::ClassesRoot, std::string(outside::kDataInput.prog_id) + "\\CLSID");
}

std::string ReadProjectsFolder(const Registry& registry) {
  const auto value = registry.ReadValue(Hive::LocalMachine, outside::kCarvixDirectoriesKey, outside::kProjectsValue);
  return value ? value->AsText() : std::string();
}

}  // namespace lumbra
