#include "downsize/jpeg_pass.h"

#include <new>

#include "downsize/image_status.h"
#include "downsize/pixel_limits.h"
#include "downsize/resampler.h"

namespace lumbra {

int JpegQualityOfFactor(int factor) {
  return 100 - ((factor - kBestFactor) * 99 + 126) / 253;
}

Decoded<JpegBytes> EncodePass(JpegEncoder& encoder, const PixelPyramid& picture, int width,
                              int height, int factor) {
  if (factor < kBestFactor || factor > kSmallestFactor) {
    return {image_status::kInvalidParameter, {}};
  }
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    return {image_status::kInvalidSize, {}};
  }
  if (!PixelCountAllowed(width, height)) return {image_status::kNoMemory, {}};
  const int quality = JpegQualityOfFactor(factor);
  const Pixels& source = picture.Source();
  try {
    if (width == source.width && height == source.height) return encoder.Encode(source, quality);
    const auto planes = picture.PlanesFor(width, height);
    if (!planes.Ok()) return {planes.status, {}};
    const auto resized = Resample(*planes.value, width, height);
    if (!resized.Ok()) return {resized.status, {}};
    return encoder.Encode(resized.value, quality);
  } catch (const std::bad_alloc&) {
    return {image_status::kNoMemory, {}};
  }
}

}  // namespace lumbra
