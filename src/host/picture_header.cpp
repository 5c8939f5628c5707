#include "host/picture_header.h"

namespace lumbra {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);
constexpr std::string_view kJpegStart("\xFF\xD8\xFF", 3);

std::int64_t BigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::int64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The first chunk of a PNG is its IHDR: width and height, 4 bytes each.
void ReadPngSize(std::string_view bytes, PictureHeader& header) {
  if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return;
  header.width = BigEndian(bytes, 16, 4);
  header.height = BigEndian(bytes, 20, 4);
}

// The segments before the first scan; a start-of-frame segment holds the size.
void ReadJpegSize(std::string_view bytes, PictureHeader& header) {
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return;
    const unsigned marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a segment
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return;  // the end, or a scan before any frame
    const std::size_t length = static_cast<std::size_t>(BigEndian(bytes, at + 2, 2));
    if (length < 2) return;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7 || at + 9 > bytes.size()) return;
      header.height = BigEndian(bytes, at + 5, 2);
      header.width = BigEndian(bytes, at + 7, 2);
      return;
    }
    at += 2 + length;
  }
}

}  // namespace

PictureHeader ReadPictureHeader(std::string_view bytes) {
  PictureHeader header;
  if (bytes.starts_with(kPngSignature)) {
    header.format = PictureFormat::Png;
    ReadPngSize(bytes, header);
  } else if (bytes.starts_with(kJpegStart)) {
    header.format = PictureFormat::Jpeg;
    ReadJpegSize(bytes, header);
  }
  if (header.width <= 0 || header.height <= 0) header.width = header.height = 0;
  return header;
}

}  // namespace lumbra
