#pragma once
// The devices the capture server offers: the subkeys of HKLM
// "Software\Korvel\CaptureServer\Devices" (values Name, ScriptId, Offered, Source), or, when
// that key is missing, every V4L2 camera found, the page's camera and signature pad, and one
// "Test Pattern". The page's devices exist only while a page is connected to take the picture.
#include <string>
#include <vector>

namespace lumbra {
class Registry;
}

namespace lumbra::captureserver {

inline constexpr char kDevicesKey[] = "Software\\Korvel\\CaptureServer\\Devices";
inline constexpr char kTestPatternName[] = "Test Pattern";
inline constexpr char kPageCameraName[] = "Browser Camera";
inline constexpr char kPageSignatureName[] = "Signature Pad (page)";
inline constexpr char kPageCameraSource[] = "page:camera";
inline constexpr char kPageSignatureSource[] = "page:signature";

struct CaptureDevice {
  std::string name;       // Windows-1252
  std::string script_id;  // Windows-1252
  bool offered = true;
  // "v4l2:/dev/videoN", "folder:PATH", "page:camera", "page:signature" or "pattern".
  std::string source;
};

// `page_connected`: a page can take pictures, so its devices are listed.
std::vector<CaptureDevice> ReadCaptureDevices(const Registry& registry, bool page_connected);

}  // namespace lumbra::captureserver
