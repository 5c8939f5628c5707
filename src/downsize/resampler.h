#pragma once
// Resizing for a pass: the Mitchell filter (bicubic with B = C = 1/3: soft enough not to
// ring, which also keeps the file small), edge clamped, over the YCbCr planes, with libswscale's
// SIMD code. Colour is 4:2:0 on both sides, with the chroma sited at the centre of its 2 x 2
// luma samples as JPEG places it: the chroma planes are resampled at a quarter of the luma's
// cost, and the encoder takes the result without converting or subsampling.
#include "downsize/pixels.h"
#include "downsize/planes.h"

namespace lumbra {

// Status -1 when memory or the library fails, -16 when libswscale cannot be loaded.
Decoded<YccPicture> Resample(const YccPicture& source, int width, int height);

}  // namespace lumbra
