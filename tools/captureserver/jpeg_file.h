#pragma once
// A frame as a baseline JPEG that says 300 pixels per inch.
#include <optional>
#include <string>

#include "frame.h"

namespace lumbra::captureserver {

inline constexpr int kPixelsPerInch = 300;

// The JPEG's bytes, or nullopt with the reason in `error`.
std::optional<std::string> EncodeJpeg(const Frame& frame, std::string& error);

}  // namespace lumbra::captureserver
