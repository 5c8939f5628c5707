#pragma once
// The capture server, "Korvel.CaptureServer": lists its devices and writes a capture of the
// asked size as a JPEG. Out arguments of the interface are its results.
#include <cstdint>
#include <string>

#include "capture_devices.h"
#include "platform/automation/dispatch.h"
#include "sources.h"

namespace lumbra {
struct Services;
}

namespace lumbra::captureserver {

// How long a camera may take to deliver one frame.
inline constexpr std::chrono::milliseconds kCameraLimit{5000};
// The largest picture written, in pixels a side.
inline constexpr int kLargestCapture = 6000;

class CaptureServer : public DispatchObject {
 public:
  explicit CaptureServer(Services& services);
  const DispatchTable& Dispatch() const override;

  // 1 when the file was written; -1 when the device or the file failed, with the reason in
  // the log. Width and height are in 1/100 inch.
  std::int32_t CaptureData(const std::string& file_name, const std::string& script_id, std::int16_t width,
                           std::int16_t height);
  std::int32_t GetDeviceCount();
  ObjectRef GetDeviceInfo(std::int32_t index);

 private:
  std::vector<CaptureDevice> Devices() const;
  // One picture from the device; `width` x `height` pixels are what the capture will keep.
  SourceResult Grab(const CaptureDevice& device, int width, int height);
  std::int32_t Fail(const std::string& file_name, const std::string& reason);

  Services& services_;
};

}  // namespace lumbra::captureserver
