#pragma once
// The most pixels a captured picture may have, whatever its source (the page's camera, a
// scanner's folder), by its header and before it is decoded: decoding takes some 7 bytes a pixel,
// so four times the pixels asked (a camera sends its own size of that shape), at least the floor
// and never more than the ceiling.
#include <algorithm>
#include <cstdint>

#include "platform/ui/user_interface.h"

namespace lumbra {

inline constexpr std::int64_t kPageCapturePixelFloor = 2048 * 2048;
inline constexpr std::int64_t kPageCapturePixelCeiling = 4096 * 4096;

inline std::int64_t PageCapturePixelLimit(const PageCaptureRequest& asked) {
  const std::int64_t pixels = std::int64_t{std::max(asked.width, 0)} * std::max(asked.height, 0);
  return std::clamp(4 * pixels, kPageCapturePixelFloor, kPageCapturePixelCeiling);
}

}  // namespace lumbra
