#include "capture_devices.h"

#include "platform/base/registry.h"
#include "sources.h"

namespace lumbra::captureserver {

std::vector<CaptureDevice> ReadCaptureDevices(const Registry& registry) {
  std::vector<CaptureDevice> devices;
  if (!registry.KeyExists(Hive::LocalMachine, kDevicesKey)) {
    for (const std::string& path : FindV4l2CaptureDevices()) devices.push_back({path, path, true, "v4l2:" + path});
    devices.push_back({kTestPatternName, "pattern", true, "pattern"});
    return devices;
  }
  for (const std::string& subkey : registry.SubKeys(Hive::LocalMachine, kDevicesKey)) {
    const std::string key = std::string(kDevicesKey) + "\\" + subkey;
    auto text = [&](const char* name, const std::string& fallback) {
      const auto value = registry.ReadValue(Hive::LocalMachine, key, name);
      return value ? value->AsText() : fallback;
    };
    const auto offered = registry.ReadValue(Hive::LocalMachine, key, "Offered");
    devices.push_back({text("Name", subkey), text("ScriptId", subkey), !offered || offered->AsNumber() != 0,
                       text("Source", "")});
  }
  return devices;
}

}  // namespace lumbra::captureserver
