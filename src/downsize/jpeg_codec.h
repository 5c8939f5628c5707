#pragma once
// JPEG decoding and encoding over TurboJPEG.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "downsize/pixels.h"
#include "downsize/planes.h"

namespace lumbra {

// A JPEG file's bytes.
using JpegBytes = SampleBuffer;

bool LooksLikeJpeg(std::span<const std::uint8_t> bytes);
Decoded<ImageHeader> ReadJpegHeader(std::span<const std::uint8_t> bytes);
Decoded<Pixels> DecodeJpeg(std::span<const std::uint8_t> bytes);

// The picture as planes: grey as it is, colour converted to 4:2:0 YCbCr by the JPEG library.
// Status -1 when memory or the library fails.
Decoded<YccPicture> YccOf(const Pixels& pixels);

// One encoder per thread: it keeps its TurboJPEG handle between calls.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Baseline JPEG at `quality` (1..100): grey pixels give a grey JPEG, RGB gives 4:2:0 YCbCr.
  Decoded<JpegBytes> Encode(const Pixels& pixels, int quality);
  // The same from planes already in the JPEG's own form (grey, or 4:2:0 YCbCr): nothing is
  // converted or subsampled.
  Decoded<JpegBytes> Encode(const YccPicture& picture, int quality);

 private:
  void* handle_;
};

}  // namespace lumbra
