#pragma once
// Decoding of the pictures a card shows (JPEG, PNG) into cairo surfaces.
#include <cairo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/files.h"

namespace lumbra::carvix {

struct SurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// A picture file's bytes, read through the file layer (a page's call reads only the page's
// folders); nullopt with `problem` set when it cannot be read.
std::optional<std::string> ReadPicture(const FileSystem& files, std::string_view path, std::string& problem);

// The picture (a JPEG or PNG file's bytes) as a premultiplied ARGB surface, or null with
// `problem` set.
Surface LoadPicture(std::string_view bytes, std::string& problem);

}  // namespace lumbra::carvix
