#pragma once
// What tests read of a JPEG they did not write: its size and its pixels, through TurboJPEG (the
// test links it).
#include <turbojpeg.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace lumbra::testing {

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes a pixel, rows top to bottom

  std::array<int, 3> Centre() const {
    const std::size_t at = (static_cast<std::size_t>(height / 2) * width + width / 2) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
};

// nullopt when the bytes are no JPEG TurboJPEG can decode.
inline std::optional<DecodedJpeg> DecodeJpeg(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  DecodedJpeg jpeg;
  int subsampling = 0;
  int colorspace = 0;
  tjhandle handle = tjInitDecompress();
  bool decoded = tjDecompressHeader3(handle, data, bytes.size(), &jpeg.width, &jpeg.height, &subsampling,
                                     &colorspace) == 0 &&
                 jpeg.width > 0 && jpeg.height > 0;
  if (decoded) {
    jpeg.rgb.resize(static_cast<std::size_t>(jpeg.width) * jpeg.height * 3);
    decoded = tjDecompress2(handle, data, bytes.size(), jpeg.rgb.data(), jpeg.width, 0, jpeg.height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(handle);
  if (!decoded) return std::nullopt;
  return jpeg;
}

}  // namespace lumbra::testing
