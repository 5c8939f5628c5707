#pragma once
// Where a capture device's picture comes from. Each source either delivers a frame or says,
// in words for the log, why it could not; none waits without a bound.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "frame.h"

namespace lumbra {
class FileSystem;
}

namespace lumbra::captureserver {

using SourceResult = std::variant<Frame, std::string>;  // the frame, or the reason

// A generated portrait: a plain backdrop, head and shoulders, and a frame of known colours.
Frame PatternPortrait();

// A JPEG, PNG or BMP held in memory; `what` names it in the reason. Transparent parts come out
// white, as on paper. A picture whose header gives more than `max_pixels` is refused undecoded.
SourceResult DecodePicture(std::string_view bytes, const std::string& what, std::int64_t max_pixels);

// The newest JPEG, PNG or BMP in a folder (a host or a Windows path, through the file layer),
// decoded as DecodePicture does.
SourceResult NewestImageIn(const FileSystem& files, const std::string& folder, std::int64_t max_pixels);

// One frame of a V4L2 capture device, converted to RGB by libv4l. Opening, setting the format
// and waiting for the frame each end within `limit`.
SourceResult GrabV4l2Frame(const std::string& device, std::chrono::milliseconds limit);

// The V4L2 devices that can capture video, as "/dev/videoN", in number order.
std::vector<std::string> FindV4l2CaptureDevices();

}  // namespace lumbra::captureserver
