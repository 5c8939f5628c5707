#pragma once
// A picture as separate 8-bit planes, the form the resampler and the JPEG encoder share: the
// luma plane, and for colour the two chroma planes (JPEG's YCbCr, full range). Rows start on
// 64-byte boundaries (downsize/large_buffer.h) and every plane has slack after its last row,
// because the SIMD code of both libraries reads and writes whole vectors.
#include <cstddef>
#include <cstdint>

#include "downsize/large_buffer.h"

namespace lumbra {

class Plane {
 public:
  Plane() = default;
  // `spare_rows` more rows are kept below the plane, for an encoder that reads past it.
  Plane(int width, int height, int spare_rows = 0)
      : width_(width), height_(height), stride_((static_cast<std::size_t>(width) + 63) / 64 * 64),
        samples_(stride_ * static_cast<std::size_t>(height + spare_rows) + kSlack) {}

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return static_cast<int>(stride_); }
  std::uint8_t* Data() { return samples_.data(); }
  const std::uint8_t* Data() const { return samples_.data(); }

 private:
  static constexpr std::size_t kSlack = 64;

  int width_ = 0;
  int height_ = 0;
  std::size_t stride_ = 0;
  SampleBuffer samples_;  // uninitialised: every user writes the whole plane
};

// Grey when `cb` and `cr` are empty; colour is 4:2:0, chroma at half size each way, rounded
// up, as the encoder takes it. The encoder reads 4:2:0 luma in whole 2 x 2 blocks, so an odd
// width or height has its last column or row repeated beyond the plane.
struct YccPicture {
  Plane y, cb, cr;

  bool Grey() const { return cb.Width() == 0; }
  int Width() const { return y.Width(); }
  int Height() const { return y.Height(); }
};

}  // namespace lumbra
