#include "capture_devices.h"

#include "platform/base/registry.h"
#include "sources.h"

namespace lumbra::captureserver {

namespace {

bool IsPageSource(const std::string& source) { return source.starts_with("page:"); }

}  // namespace

std::vector<CaptureDevice> ReadCaptureDevices(const Registry& registry, bool page_connected) {
  std::vector<CaptureDevice> devices;
  if (!registry.KeyExists(Hive::LocalMachine, kDevicesKey)) {
    for (const std::string& path : FindV4l2CaptureDevices()) devices.push_back({path, path, true, "v4l2:" + path});
    if (page_connected) {
      devices.push_back({kPageCameraName, "page-camera", true, kPageCameraSource});
      devices.push_back({kPageSignatureName, "page-signature", true, kPageSignatureSource});
    }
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
    std::string source = text("Source", "");
    if (IsPageSource(source) && !page_connected) continue;
    devices.push_back({text("Name", subkey), text("ScriptId", subkey), !offered || offered->AsNumber() != 0,
                       std::move(source)});
  }
  return devices;
}

}  // namespace lumbra::captureserver
