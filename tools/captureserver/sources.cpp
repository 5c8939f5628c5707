#include "sources.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/files.h"

namespace lumbra::captureserver {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPatternWidth = 600;
constexpr int kPatternHeight = 750;
// A scanner's picture file is read whole: the largest of the pixel limit, as a BMP, fits.
constexpr std::uintmax_t kLargestPictureFile = 64 << 20;

bool InEllipse(int x, int y, double cx, double cy, double rx, double ry) {
  const double dx = (x - cx) / rx;
  const double dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

bool IsPictureName(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  return extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".bmp";
}

std::string Reason(const std::string& what, int error_number) { return what + ": " + std::strerror(error_number); }

class V4l2Device {
 public:
  explicit V4l2Device(const std::string& path) : fd_(v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK)) {}
  ~V4l2Device() {
    if (fd_ >= 0) v4l2_close(fd_);
  }
  V4l2Device(const V4l2Device&) = delete;
  V4l2Device& operator=(const V4l2Device&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

bool CanCapture(int fd) {
  v4l2_capability capability{};
  if (v4l2_ioctl(fd, VIDIOC_QUERYCAP, &capability) < 0) return false;
  const std::uint32_t caps =
      (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps : capability.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

}  // namespace

Frame PatternPortrait() {
  Frame frame{kPatternWidth, kPatternHeight,
              std::vector<std::uint8_t>(static_cast<std::size_t>(kPatternWidth) * kPatternHeight * 3)};
  for (int y = 0; y < kPatternHeight; ++y) {
    for (int x = 0; x < kPatternWidth; ++x) {
      std::uint8_t rgb[3] = {static_cast<std::uint8_t>(170 + y * 60 / kPatternHeight),
                             static_cast<std::uint8_t>(190 + y * 40 / kPatternHeight), 220};
      if (InEllipse(x, y, 300, 760, 270, 230)) {
        rgb[0] = 40, rgb[1] = 60, rgb[2] = 110;  // shoulders
      } else if (InEllipse(x, y, 300, 520, 60, 60)) {
        rgb[0] = 215, rgb[1] = 170, rgb[2] = 140;  // neck
      } else if (InEllipse(x, y, 300, 330, 150, 190)) {
        rgb[0] = 230, rgb[1] = 185, rgb[2] = 155;  // face
        if (InEllipse(x, y, 245, 300, 18, 12) || InEllipse(x, y, 355, 300, 18, 12)) rgb[0] = rgb[1] = rgb[2] = 50;
        if (InEllipse(x, y, 300, 420, 45, 10)) rgb[0] = 170, rgb[1] = 80, rgb[2] = 80;
      }
      if (InEllipse(x, y, 300, 200, 165, 90) && y < 230) rgb[0] = 80, rgb[1] = 55, rgb[2] = 35;  // hair
      std::copy(rgb, rgb + 3, &frame.rgb[(static_cast<std::size_t>(y) * kPatternWidth + x) * 3]);
    }
  }
  return frame;
}

SourceResult NewestImageIn(const FileSystem& files, const std::string& folder, std::int64_t max_pixels) {
  const fs::path host = files.HostPath(folder);
  std::error_code error;
  fs::path newest;
  fs::file_time_type newest_time;
  for (const fs::directory_entry& entry : fs::directory_iterator(host, error)) {
    if (!entry.is_regular_file(error) || !IsPictureName(entry.path())) continue;
    const auto time = entry.last_write_time(error);
    if (error) continue;
    if (newest.empty() || time > newest_time) newest = entry.path(), newest_time = time;
  }
  if (error && newest.empty()) return "cannot read the folder " + host.string() + ": " + error.message();
  if (newest.empty()) return "no JPEG, PNG or BMP picture in the folder " + host.string();
  const std::string what = "the picture " + newest.string();
  const std::uintmax_t size = fs::file_size(newest, error);
  if (error) return "cannot read " + what + ": " + error.message();
  if (size > kLargestPictureFile) {
    return what + " has " + std::to_string(size) + " bytes, more than the " + std::to_string(kLargestPictureFile) +
           " a capture reads";
  }
  std::ifstream file(newest, std::ios::binary);
  std::string bytes(size, '\0');
  if (!file || !file.read(bytes.data(), static_cast<std::streamsize>(size))) return "cannot read " + what;
  return DecodePicture(bytes, what, max_pixels);
}

SourceResult GrabV4l2Frame(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  V4l2Device device(path);
  if (device.Fd() < 0) return Reason("cannot open the camera " + path, errno);
  if (!CanCapture(device.Fd())) return path + " is not a video capture device";
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (v4l2_ioctl(device.Fd(), VIDIOC_G_FMT, &format) < 0) return Reason("cannot read the format of " + path, errno);
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  if (v4l2_ioctl(device.Fd(), VIDIOC_S_FMT, &format) < 0) {
    return Reason(errno == EBUSY ? "the camera " + path + " is busy" : "cannot set the format of " + path, errno);
  }
  if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24 || format.fmt.pix.width == 0 || format.fmt.pix.height == 0) {
    return "the camera " + path + " cannot deliver RGB pictures";
  }
  const int width = static_cast<int>(format.fmt.pix.width);
  const int height = static_cast<int>(format.fmt.pix.height);
  const std::size_t stride = std::max<std::size_t>(format.fmt.pix.bytesperline, static_cast<std::size_t>(width) * 3);
  std::vector<std::uint8_t> buffer(std::max<std::size_t>(format.fmt.pix.sizeimage, stride * height));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return "no picture from " + path + " within " + std::to_string(limit.count()) + " ms";
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(device.Fd(), &readable);
    timeval timeout{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    const int ready = select(device.Fd() + 1, &readable, nullptr, nullptr, &timeout);
    if (ready < 0 && errno != EINTR) return Reason("cannot wait for " + path, errno);
    if (ready <= 0) continue;
    const ssize_t got = v4l2_read(device.Fd(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Reason(errno == EBUSY ? "the camera " + path + " is busy" : "cannot read a picture from " + path, errno);
    }
    if (static_cast<std::size_t>(got) < stride * (height - 1) + static_cast<std::size_t>(width) * 3) {
      return "the camera " + path + " delivered a short picture";
    }
    Frame frame{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
      std::copy_n(&buffer[stride * y], static_cast<std::size_t>(width) * 3,
                  &frame.rgb[static_cast<std::size_t>(y) * width * 3]);
    }
    return frame;
  }
}

std::vector<std::string> FindV4l2CaptureDevices() {
  std::vector<std::pair<int, std::string>> numbered;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("video") || name.size() == 5 ||
        name.find_first_not_of("0123456789", 5) != std::string::npos || name.size() > 9) {
      continue;
    }
    V4l2Device device(entry.path().string());
    if (device.Fd() >= 0 && CanCapture(device.Fd())) numbered.emplace_back(std::stoi(name.substr(5)), entry.path());
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> paths;
  for (auto& [number, path] : numbered) paths.push_back(std::move(path));
  return paths;
}

}  // namespace lumbra::captureserver
