#include "card_picture_file.h"

#include <stb_image.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace lumbra::carvix {
namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct PixelsRelease {
  void operator()(unsigned char* pixels) const { stbi_image_free(pixels); }
};

// Bounds what a damaged or hostile header can make us allocate (a card photo is far smaller).
constexpr int kMaxSide = 16384;

}  // namespace

Surface LoadPicture(const std::filesystem::path& path, std::string& problem) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    problem = std::string("cannot be read (") + std::strerror(errno) + ")";
    return nullptr;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  if (!stbi_info_from_file(file.get(), &width, &height, &channels)) {
    problem = "is not a JPEG or PNG picture";
    return nullptr;
  }
  if (width > kMaxSide || height > kMaxSide) {
    problem = "is larger than " + std::to_string(kMaxSide) + " pixels on a side";
    return nullptr;
  }
  std::unique_ptr<unsigned char, PixelsRelease> pixels(
      stbi_load_from_file(file.get(), &width, &height, &channels, 4));
  if (!pixels) {
    problem = std::string("cannot be decoded (") + stbi_failure_reason() + ")";
    return nullptr;
  }
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    problem = cairo_status_to_string(cairo_surface_status(surface.get()));
    return nullptr;
  }
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* in = pixels.get();
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x, in += 4) {
      const std::uint32_t alpha = in[3];
      const auto premultiply = [alpha](std::uint32_t c) { return (c * alpha + 127) / 255; };
      row[x] = alpha << 24 | premultiply(in[0]) << 16 | premultiply(in[1]) << 8 | premultiply(in[2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

}  // namespace lumbra::carvix
