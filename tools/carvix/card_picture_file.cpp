#include "card_picture_file.h"

#include <stb_image.h>

#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace lumbra::carvix {
namespace {

struct PixelsRelease {
  void operator()(unsigned char* pixels) const { stbi_image_free(pixels); }
};

// Bounds what a damaged or hostile header can make us allocate (a card photo is far smaller).
constexpr int kMaxSide = 16384;
// Far beyond any card photo; a bigger file is a mistake, not a picture.
constexpr std::uint64_t kMaxPictureBytes = 64 * 1024 * 1024;

}  // namespace

std::optional<std::string> ReadPicture(const FileSystem& files, std::string_view path, std::string& problem) {
  std::ifstream in = files.OpenForReading(path);
  if (!in.is_open()) {
    problem = std::string("cannot be read (") + std::strerror(errno) + ")";
    return std::nullopt;
  }
  std::string bytes;
  char block[64 * 1024];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxPictureBytes) {
      problem = "is larger than " + std::to_string(kMaxPictureBytes >> 20) + " MiB, not a card picture";
      return std::nullopt;
    }
  }
  if (in.bad()) {
    problem = "cannot be read (a read failed)";
    return std::nullopt;
  }
  return bytes;
}

Surface LoadPicture(std::string_view bytes, std::string& problem) {
  if (bytes.size() > kMaxPictureBytes) {
    problem = "is larger than " + std::to_string(kMaxPictureBytes >> 20) + " MiB, not a card picture";
    return nullptr;
  }
  const auto* encoded = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (!stbi_info_from_memory(encoded, length, &width, &height, &channels)) {
    problem = "is not a JPEG or PNG picture";
    return nullptr;
  }
  if (width > kMaxSide || height > kMaxSide) {
    problem = "is larger than " + std::to_string(kMaxSide) + " pixels on a side";
    return nullptr;
  }
  std::unique_ptr<unsigned char, PixelsRelease> pixels(
      stbi_load_from_memory(encoded, length, &width, &height, &channels, 4));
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
