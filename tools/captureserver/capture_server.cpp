#include "capture_server.h"

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "capturectl/capture_server_identity.h"
#include "device_info_object.h"
#include "jpeg_file.h"
#include "platform/automation/com_error.h"
#include "platform/base/services.h"
#include "platform/base/text.h"
#include "platform/base/whole_file.h"
#include "platform/ui/page_capture_limit.h"
#include "platform/ui/user_interface.h"

namespace lumbra::captureserver {
namespace {

// The log keeps its newest part when it grows past this.
constexpr std::size_t kLogLimit = 64 * 1024;

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

CaptureServer::CaptureServer(Services& services) : services_(services) {}

const DispatchTable& CaptureServer::Dispatch() const {
  using C = CaptureServer;
  static const DispatchTable table =
      DispatchTable::For<C>(std::string(capture::kCaptureInterface))
          .Method(capture::kCaptureData, "CaptureData", &C::CaptureData,
                  {PathArg("FileName"), Arg("ScriptId"), Arg("Width"), Arg("Height")})
          .Method(capture::kGetDeviceCount, "GetDeviceCount", &C::GetDeviceCount)
          .Method(capture::kGetDeviceInfo, "GetDeviceInfo", &C::GetDeviceInfo, {Arg("Index")});
  return table;
}

std::vector<CaptureDevice> CaptureServer::Devices() const {
  return ReadCaptureDevices(services_.registry, services_.ui.OffersPageCapture());
}

std::int32_t CaptureServer::GetDeviceCount() {
  return static_cast<std::int32_t>(Devices().size());
}

ObjectRef CaptureServer::GetDeviceInfo(std::int32_t index) {
  const std::vector<CaptureDevice> devices = Devices();
  if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
    throw ComError(DISP_E_BADINDEX, "No capture device number " + std::to_string(index) + " (there are " +
                                        std::to_string(devices.size()) + ")",
                   std::string(capture::kCaptureServerProgId), std::string(capture::kCaptureInterface));
  }
  const CaptureDevice& device = devices[static_cast<std::size_t>(index)];
  return std::make_shared<DeviceInfoObject>(Utf8FromAnsi(device.name), Utf8FromAnsi(device.script_id),
                                            device.offered ? 1 : 0, 1);
}

SourceResult CaptureServer::Grab(const CaptureDevice& device, int width, int height) {
  if (device.source == "pattern") return PatternPortrait();
  const PageCaptureKind kind =
      device.source == kPageSignatureSource ? PageCaptureKind::Signature : PageCaptureKind::Camera;
  const PageCaptureRequest asked{kind, device.name, width, height};
  // Every picture from outside is held to the limit a page's own picture is held to.
  const std::int64_t max_pixels = PageCapturePixelLimit(asked);
  if (device.source == kPageCameraSource || device.source == kPageSignatureSource) {
    const PageCapture taken = services_.ui.CaptureInPage(asked);
    if (taken.picture.empty()) return "no picture from \"" + device.name + "\": " + taken.failure;
    return DecodePicture(taken.picture, "the picture from \"" + device.name + "\"", max_pixels);
  }
  if (device.source.starts_with("folder:")) return NewestImageIn(services_.files, device.source.substr(7), max_pixels);
  if (device.source.starts_with("v4l2:")) return GrabV4l2Frame(device.source.substr(5), kCameraLimit);
  return "the device \"" + device.name + "\" has no usable Source (\"" + device.source +
         "\"); use v4l2:/dev/videoN, folder:PATH, page:camera, page:signature or pattern";
}

std::int32_t CaptureServer::CaptureData(const std::string& file_name, const std::string& script_id,
                                        std::int16_t width, std::int16_t height) {
  const std::string target = AnsiFromUtf8(file_name);
  const std::string script = AnsiFromUtf8(script_id);
  if (width <= 0 || height <= 0 || width * 3 > kLargestCapture || height * 3 > kLargestCapture) {
    return Fail(target, "the size " + std::to_string(width) + " x " + std::to_string(height) +
                            " (1/100 inch) is not between 1 and " + std::to_string(kLargestCapture / 3));
  }
  const std::vector<CaptureDevice> devices = Devices();
  const CaptureDevice* device = nullptr;
  for (const CaptureDevice& candidate : devices) {
    if (candidate.script_id == script) device = &candidate;
  }
  if (device == nullptr) return Fail(target, "no capture device has the script identifier \"" + script + "\"");
  const int pixels_wide = width * kPixelsPerInch / 100;
  const int pixels_high = height * kPixelsPerInch / 100;
  SourceResult grabbed = Grab(*device, pixels_wide, pixels_high);
  if (const auto* reason = std::get_if<std::string>(&grabbed)) return Fail(target, *reason);
  const Frame& frame = std::get<Frame>(grabbed);
  std::string error;
  const auto jpeg = EncodeJpeg(Scale(CropToAspect(frame, pixels_wide, pixels_high), pixels_wide, pixels_high), error);
  if (!jpeg) return Fail(target, error);
  // Put in place whole: the page may be reading the previous capture of this name.
  if (const std::error_code failure =
          services_.files.ReplaceWhole(target, std::string_view(jpeg->data(), jpeg->size()), Durability::Machine)) {
    // The page's own name only: where it led is not the page's to learn.
    return Fail(target, "cannot write " + target + ": " + failure.message());
  }
  return capture::kCaptureWritten;
}

std::int32_t CaptureServer::Fail(const std::string& file_name, const std::string& reason) {
  const std::string log_path(capture::kCaptureLogPath);
  std::string log;
  if (std::ifstream in = services_.files.OpenForReading(log_path)) {
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (log.size() > kLogLimit) log.erase(0, log.find('\n', log.size() - kLogLimit / 2) + 1);
  // The page names the file and its devices: neither may break a line of the log.
  log += Now() + " capture to " + ForLogLine(file_name) + " failed: " + ForLogLine(reason) + "\r\n";
  services_.files.ReplaceWhole(log_path, log, Durability::Process);
  return capture::kCaptureFailed;
}

}  // namespace lumbra::captureserver
