#pragma once
// What a picture's first bytes say: its format, by magic, and its size, from the header,
// without decoding a pixel.
#include <cstdint>
#include <string_view>

namespace lumbra {

enum class PictureFormat { Other, Jpeg, Png };

struct PictureHeader {
  PictureFormat format = PictureFormat::Other;
  // 0 x 0 when the header is cut short or gives no size.
  std::int64_t width = 0;
  std::int64_t height = 0;
};

PictureHeader ReadPictureHeader(std::string_view bytes);

}  // namespace lumbra
