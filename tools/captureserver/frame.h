#pragma once
// An RGB picture in memory (3 bytes a pixel, rows top to bottom), and the two steps every
// capture takes: cut to the asked aspect ratio around the centre, then scale.
#include <cstdint>
#include <vector>

namespace lumbra::captureserver {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  bool Empty() const { return width <= 0 || height <= 0; }
};

// The largest centred part of `source` with the aspect width:height.
Frame CropToAspect(const Frame& source, int width, int height);
// `source` resampled to width x height (bilinear).
Frame Scale(const Frame& source, int width, int height);

}  // namespace lumbra::captureserver
