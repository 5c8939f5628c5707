#include "jpeg_file.h"

#include <turbojpeg.h>

#include <memory>

namespace lumbra::captureserver {
namespace {

constexpr int kQuality = 90;

// TurboJPEG writes a JFIF header without a density; the header's units byte and the two
// densities follow "JFIF\0" and its two version bytes.
void SetJfifDensity(std::string& jpeg, int ppi) {
  const std::size_t at = jpeg.find(std::string("JFIF\0", 5));
  if (at == std::string::npos || at + 12 > jpeg.size()) return;
  std::size_t units = at + 7;
  jpeg[units] = 1;  // dots per inch
  for (std::size_t density : {units + 1, units + 3}) {
    jpeg[density] = static_cast<char>(ppi >> 8);
    jpeg[density + 1] = static_cast<char>(ppi & 0xFF);
  }
}

}  // namespace

std::optional<std::string> EncodeJpeg(const Frame& frame, std::string& error) {
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) {
    error = "cannot start the JPEG encoder";
    return std::nullopt;
  }
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle.get(), frame.rgb.data(), frame.width, 0, frame.height, TJPF_RGB, &bytes, &size, TJSAMP_420,
                  kQuality, TJFLAG_ACCURATEDCT) != 0) {
    error = std::string("cannot encode the JPEG: ") + tjGetErrorStr2(handle.get());
    tjFree(bytes);
    return std::nullopt;
  }
  std::string jpeg(reinterpret_cast<const char*>(bytes), size);
  tjFree(bytes);
  SetJfifDensity(jpeg, kPixelsPerInch);
  return jpeg;
}

}  // namespace lumbra::captureserver
