// A picture costs what its header says and no more. The header's pixels are checked against the
// capture's limit before anything is decoded; libpng's progressive reader stops inflating once
// the header's rows are complete (compressed data past them is skipped, not inflated); libjpeg
// stops a progressive JPEG at kMostJpegScans scans, since each scan is a pass over the whole
// picture; stb's BMP reader allocates what the header says.
//
// The two C libraries report errors by longjmp: the functions that call them keep every C++
// object they need outside, in their caller's frame.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <stb_image.h>

#include <algorithm>
#include <csetjmp>
#include <memory>

#include "sources.h"

namespace lumbra::captureserver {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);
constexpr std::string_view kJpegStart("\xFF\xD8\xFF", 3);

std::string TooLarge(const std::string& what, std::int64_t width, std::int64_t height, std::int64_t max_pixels) {
  return what + " has " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
         std::to_string(max_pixels) + " a capture of this size decodes";
}

// RGBA samples onto white paper.
void ComposeOntoWhite(const std::uint8_t* rgba, Frame& frame) {
  const std::size_t count = static_cast<std::size_t>(frame.width) * frame.height;
  for (std::size_t pixel = 0; pixel < count; ++pixel) {
    const unsigned alpha = rgba[pixel * 4 + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      frame.rgb[pixel * 3 + c] =
          static_cast<std::uint8_t>((rgba[pixel * 4 + c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
}

struct PngRead {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  std::uint8_t* rgba = nullptr;  // width x height x 4, allocated from the header beforehand
  bool complete = false;         // the image's end was reached
  char message[200] = "";
};

void OnPngInfo(png_structp png, png_infop info) {
  auto* read = static_cast<PngRead*>(png_get_progressive_ptr(png));
  if (png_get_image_width(png, info) != read->width || png_get_image_height(png, info) != read->height) {
    png_error(png, "the header changed while it was read");
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

void OnPngRow(png_structp png, png_bytep row, png_uint_32 number, int) {
  auto* read = static_cast<PngRead*>(png_get_progressive_ptr(png));
  if (row != nullptr && number < read->height) {
    png_progressive_combine_row(png, read->rgba + static_cast<std::size_t>(number) * read->width * 4, row);
  }
}

void OnPngEnd(png_structp png, png_infop) { static_cast<PngRead*>(png_get_progressive_ptr(png))->complete = true; }

void OnPngError(png_structp png, png_const_charp message) {
  std::snprintf(static_cast<PngRead*>(png_get_error_ptr(png))->message, sizeof PngRead::message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// False, with the reason in read.message, when libpng fails.
bool FeedPng(std::string_view bytes, PngRead& read) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, OnPngError, OnPngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(read.message, sizeof read.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_progressive_read_fn(png, &read, OnPngInfo, OnPngRow, OnPngEnd);
  png_process_data(png, info, reinterpret_cast<png_bytep>(const_cast<char*>(bytes.data())), bytes.size());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::uint32_t BigEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

SourceResult DecodePng(std::string_view bytes, const std::string& what, std::int64_t max_pixels) {
  // The header chunk comes first, always: its size decides the buffer before libpng reads a byte.
  if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return "cannot read " + what + ": it has no PNG header";
  PngRead read;
  read.width = BigEndian32(bytes, 16);
  read.height = BigEndian32(bytes, 20);
  if (read.width == 0 || read.height == 0) return "cannot read " + what + ": its header gives no size";
  if (std::int64_t{read.width} * read.height > max_pixels) return TooLarge(what, read.width, read.height, max_pixels);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(read.width) * read.height * 4);
  read.rgba = rgba.data();
  if (!FeedPng(bytes, read)) return "cannot decode " + what + ": " + read.message;
  if (!read.complete) return "cannot decode " + what + ": the PNG ends before its picture does";
  Frame frame{static_cast<int>(read.width), static_cast<int>(read.height), std::vector<std::uint8_t>(rgba.size() / 4 * 3)};
  ComposeOntoWhite(rgba.data(), frame);
  return frame;
}

constexpr int kMostJpegScans = 100;

struct JpegRead {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = "";
  std::int64_t max_pixels = 0;
  bool too_large = false;
};

JpegRead& ReadOf(j_common_ptr common) { return *reinterpret_cast<JpegRead*>(common->client_data); }

void OnJpegError(j_common_ptr common) {
  (*common->err->format_message)(common, ReadOf(common).message);
  std::longjmp(ReadOf(common).jump, 1);
}

void OnJpegMessage(j_common_ptr) {}

void OnJpegProgress(j_common_ptr common) {
  const auto* info = reinterpret_cast<j_decompress_ptr>(common);
  if (info->input_scan_number <= kMostJpegScans) return;
  std::snprintf(ReadOf(common).message, sizeof JpegRead::message,
                "the progressive JPEG has more than %d scans, the most a capture decodes", kMostJpegScans);
  std::longjmp(ReadOf(common).jump, 1);
}

// False, with the reason in read.message (or read.too_large set), when the JPEG is refused.
bool RunJpeg(std::string_view bytes, JpegRead& read, Frame& frame) {
  read.info.err = jpeg_std_error(&read.errors);
  read.errors.error_exit = OnJpegError;
  read.errors.output_message = OnJpegMessage;  // warnings: a damaged file still gives a picture
  read.info.client_data = &read;
  if (setjmp(read.jump)) {
    jpeg_destroy_decompress(&read.info);
    return false;
  }
  jpeg_create_decompress(&read.info);
  jpeg_mem_src(&read.info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&read.info, TRUE);
  frame.width = static_cast<int>(read.info.image_width);
  frame.height = static_cast<int>(read.info.image_height);
  if (std::int64_t{frame.width} * frame.height > read.max_pixels) {
    read.too_large = true;
    jpeg_destroy_decompress(&read.info);
    return false;
  }
  read.info.out_color_space = JCS_RGB;
  read.progress.progress_monitor = OnJpegProgress;
  read.info.progress = &read.progress;
  jpeg_start_decompress(&read.info);
  frame.rgb.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
  while (read.info.output_scanline < read.info.output_height) {
    JSAMPROW row = frame.rgb.data() + static_cast<std::size_t>(read.info.output_scanline) * frame.width * 3;
    jpeg_read_scanlines(&read.info, &row, 1);
  }
  jpeg_destroy_decompress(&read.info);
  return true;
}

SourceResult DecodeJpeg(std::string_view bytes, const std::string& what, std::int64_t max_pixels) {
  auto read = std::make_unique<JpegRead>();
  read->max_pixels = max_pixels;
  Frame frame;
  if (RunJpeg(bytes, *read, frame)) return frame;
  if (read->too_large) return TooLarge(what, frame.width, frame.height, max_pixels);
  return "cannot decode " + what + ": " + read->message;
}

SourceResult DecodeBmp(std::string_view bytes, const std::string& what, std::int64_t max_pixels) {
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &channels)) {
    return "cannot read " + what + ": " + stbi_failure_reason();
  }
  if (std::int64_t{width} * height > max_pixels) return TooLarge(what, width, height, max_pixels);
  const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(data, length, &width, &height, &channels, 4), &stbi_image_free);
  if (!pixels) return "cannot decode " + what + ": " + stbi_failure_reason();
  Frame frame{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  ComposeOntoWhite(pixels.get(), frame);
  return frame;
}

}  // namespace

SourceResult DecodePicture(std::string_view bytes, const std::string& what, std::int64_t max_pixels) {
  if (bytes.starts_with(kPngSignature)) return DecodePng(bytes, what, max_pixels);
  if (bytes.starts_with(kJpegStart)) return DecodeJpeg(bytes, what, max_pixels);
  return DecodeBmp(bytes, what, max_pixels);
}

}  // namespace lumbra::captureserver
