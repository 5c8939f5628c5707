#include "frame.h"

#include <algorithm>
#include <cmath>

namespace lumbra::captureserver {

Frame CropToAspect(const Frame& source, int width, int height) {
  // Compare source.width / source.height with width / height without rounding.
  const std::int64_t wide = static_cast<std::int64_t>(source.width) * height;
  const std::int64_t tall = static_cast<std::int64_t>(source.height) * width;
  int crop_width = source.width;
  int crop_height = source.height;
  if (wide > tall) {
    crop_width = std::max<int>(1, static_cast<int>(tall / height));
  } else if (tall > wide) {
    crop_height = std::max<int>(1, static_cast<int>(wide / width));
  }
  const int left = (source.width - crop_width) / 2;
  const int top = (source.height - crop_height) / 2;
  Frame out{crop_width, crop_height, std::vector<std::uint8_t>(static_cast<std::size_t>(crop_width) * crop_height * 3)};
  for (int y = 0; y < crop_height; ++y) {
    const auto* from = &source.rgb[(static_cast<std::size_t>(top + y) * source.width + left) * 3];
    std::copy(from, from + static_cast<std::size_t>(crop_width) * 3, &out.rgb[static_cast<std::size_t>(y) * crop_width * 3]);
  }
  return out;
}

Frame Scale(const Frame& source, int width, int height) {
  Frame out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  const double x_ratio = static_cast<double>(source.width) / width;
  const double y_ratio = static_cast<double>(source.height) / height;
  for (int y = 0; y < height; ++y) {
    const double sy = std::clamp((y + 0.5) * y_ratio - 0.5, 0.0, source.height - 1.0);
    const int y0 = static_cast<int>(sy);
    const int y1 = std::min(y0 + 1, source.height - 1);
    const double fy = sy - y0;
    for (int x = 0; x < width; ++x) {
      const double sx = std::clamp((x + 0.5) * x_ratio - 0.5, 0.0, source.width - 1.0);
      const int x0 = static_cast<int>(sx);
      const int x1 = std::min(x0 + 1, source.width - 1);
      const double fx = sx - x0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int px, int py) { return source.rgb[(static_cast<std::size_t>(py) * source.width + px) * 3 + c]; };
        const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
        const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
        out.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
      }
    }
  }
  return out;
}

}  // namespace lumbra::captureserver
