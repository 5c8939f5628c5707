#pragma once
// The capture control's side of the capture server: the registration test, taking a
// reference (attach to a running instance, else create one), and the three calls. A failed
// call raises ComError in the caller, as the platform's automation does.
#include <cstdint>
#include <string>

#include "platform/automation/variant.h"

namespace lumbra {

class Registry;
struct Services;

namespace capture {

// True when HKEY_CLASSES_ROOT "Korvel.CaptureServer", else "KVCaptureSvr.CaptureServer", exists.
bool CaptureServerRegistered(const Registry& registry);

// Attaches to a running instance (the running-object table), else creates one; nullptr when
// both fail.
ObjectRef TakeCaptureServer(Services& services);
// A short-lived instance of its own (the device dialog); nullptr when it cannot be created.
ObjectRef CreateCaptureServer(Services& services);

struct DeviceInfo {
  std::string name;       // Windows-1252
  std::string script_id;  // Windows-1252
  std::int16_t flag_a = 0;
  std::int16_t flag_b = 0;

  bool Offered() const { return flag_a != 0 && flag_b != 0; }
};

// The calls; an empty reference is an invalid-pointer failure.
std::int32_t GetDeviceCount(const ObjectRef& server);
DeviceInfo GetDeviceInfo(const ObjectRef& server, std::int32_t index);
std::int32_t CaptureData(const ObjectRef& server, const std::string& file_name, const std::string& script_id,
                         std::int16_t width, std::int16_t height);

}  // namespace capture
}  // namespace lumbra
