#pragma once
// Resizing for a pass: the Mitchell filter (bicubic with B = C = 1/3: soft enough not to
// ring, which also keeps the file small), edge clamped, over the YCbCr planes, with libswscale's
// SIMD code. The result is 4:2:0 for colour, with the chroma sited at the centre of its 2 x 2
// luma samples as JPEG places it, so the encoder takes it without converting or subsampling.
#include "downsize/pixels.h"
#include "downsize/planes.h"

namespace lumbra {

// `source` has full-size chroma (or none). Status -1 when memory or the library fails.
Decoded<YccPicture> Resample(const YccPicture& source, int width, int height);

}  // namespace lumbra
