#pragma once
// The devices the capture server offers: the subkeys of HKLM
// "Software\Korvel\CaptureServer\Devices" (values Name, ScriptId, Offered, Source), or, when
// that key is missing, every V4L2 camera found and then one "Test Pattern".
#include <string>
#include <vector>

namespace lumbra {
class Registry;
}

namespace lumbra::captureserver {

inline constexpr char kDevicesKey[] = "Software\\Korvel\\CaptureServer\\Devices";
inline constexpr char kTestPatternName[] = "Test Pattern";

struct CaptureDevice {
  std::string name;       // Windows-1252
  std::string script_id;  // Windows-1252
  bool offered = true;
  // "v4l2:/dev/videoN", "folder:PATH" or "pattern".
  std::string source;
};

std::vector<CaptureDevice> ReadCaptureDevices(const Registry& registry);

}  // namespace lumbra::captureserver
