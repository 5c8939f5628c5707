#pragma once
// Decoding of the pictures a card shows (JPEG, PNG) into cairo surfaces.
#include <cairo.h>

#include <filesystem>
#include <memory>
#include <string>

namespace lumbra::carvix {

struct SurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// The picture as a premultiplied ARGB surface, or null with `problem` set.
Surface LoadPicture(const std::filesystem::path& path, std::string& problem);

}  // namespace lumbra::carvix
