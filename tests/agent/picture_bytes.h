#pragma once
// Pictures a page might send: a black PNG of any size (1-bit grey, so a 16384 x 16384 one is a
// few kilobytes, as a picture bomb is), a PNG whose data inflates far past its header, a
// progressive JPEG of thousands of empty scans, the first bytes of a JPEG, and their data URLs.
#include <openssl/evp.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::testing {

inline void AppendBigEndian(std::string& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
}

inline void AppendPngChunk(std::string& png, std::string_view type, std::string_view data) {
  AppendBigEndian(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type) + std::string(data);
  png += body;
  AppendBigEndian(png, static_cast<std::uint32_t>(
                           crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A PNG of one IDAT chunk. `form`: the header's bit depth and colour type.
inline std::string Png(std::uint32_t width, std::uint32_t height, std::string_view form, std::string_view idat) {
  std::string png("\x89PNG\r\n\x1A\n", 8);
  std::string header;
  AppendBigEndian(header, width);
  AppendBigEndian(header, height);
  header += std::string(form) + std::string("\x00\x00\x00", 3);  // deflate, no filter, no interlace
  AppendPngChunk(png, "IHDR", header);
  AppendPngChunk(png, "IDAT", idat);
  AppendPngChunk(png, "IEND", "");
  return png;
}

inline std::string BlackPng(std::uint32_t width, std::uint32_t height) {
  // Each row: filter type 0, then width bits of black, compressed a row at a time.
  const std::vector<Bytef> row(1 + (width + 7) / 8, 0);
  std::string compressed;
  std::vector<Bytef> out(64 * 1024);
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    stream.next_in = const_cast<Bytef*>(row.data());
    stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
    int status = Z_OK;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    } while (status != Z_STREAM_ERROR && (stream.avail_out == 0 || (last && status != Z_STREAM_END)));
  }
  deflateEnd(&stream);
  return Png(width, height, std::string("\x01\x00", 2), compressed);  // 1 bit, grey
}

// An 8-bit RGB PNG of width x height whose one IDAT chunk inflates to `inflated` zero bytes, far
// more than the header's rows hold. Deflate makes the same bytes of each full-flushed block of
// zeros, so the stream is that block repeated, and a bomb of a gigabyte takes no time to make.
inline std::string InflatingPng(std::uint32_t width, std::uint32_t height, std::size_t inflated) {
  constexpr std::size_t kBlock = 1 << 20;
  const std::vector<Bytef> zeros(kBlock, 0);
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  const auto deflated = [&](std::size_t size, int flush) {
    std::string out;
    std::vector<Bytef> buffer(64 * 1024);
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(size);
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    return out;
  };
  const std::string first = deflated(kBlock, Z_FULL_FLUSH);
  const std::string block = deflated(kBlock, Z_FULL_FLUSH);
  if (deflated(kBlock, Z_FULL_FLUSH) != block) throw std::runtime_error("deflate's blocks differ");
  const std::string end = deflated(0, Z_FINISH);
  deflateEnd(&stream);
  const std::size_t blocks = std::max<std::size_t>(3, inflated / kBlock);
  std::string data("\x78\xDA", 2);
  data += first;
  for (std::size_t i = 1; i < blocks; ++i) data += block;
  data += end;
  const uLong one = adler32(adler32(0, nullptr, 0), zeros.data(), kBlock);
  uLong sum = one;
  for (std::size_t i = 1; i < blocks; ++i) sum = adler32_combine(sum, one, kBlock);
  AppendBigEndian(data, static_cast<std::uint32_t>(sum));
  return Png(width, height, "\x08\x02", data);  // 8 bits, RGB
}

// A grey progressive JPEG of width x height with `scans` empty scans more before its end: each
// repeats the last refinement of the DC coefficients, so a decoder makes a pass over every
// block for each.
inline std::string JpegOfManyScans(int width, int height, int scans) {
  std::vector<unsigned char> grey(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<unsigned char>(i / width);
  tjhandle encoder = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(encoder, grey.data(), width, 0, height, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, 50,
                                 TJFLAG_PROGRESSIVE);
  tjDestroy(encoder);
  if (failed != 0) throw std::runtime_error("tjCompress2 failed");
  std::string bytes(reinterpret_cast<const char*>(jpeg), size);
  tjFree(jpeg);
  const std::string scan("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x10", 10);  // one component, DC, Ah 1, Al 0
  std::string empty;
  for (int i = 0; i < scans; ++i) empty += scan;
  bytes.insert(bytes.size() - 2, empty);  // before the end marker
  return bytes;
}

// A JPEG's start: its marker, an APP0 segment and the frame header of width x height.
inline std::string JpegStart(std::uint16_t width, std::uint16_t height) {
  std::string bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  bytes += std::string("\xFF\xC0\x00\x11\x08", 5);
  for (const std::uint16_t side : {height, width}) {
    bytes += static_cast<char>(side >> 8);
    bytes += static_cast<char>(side & 0xFF);
  }
  bytes += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return bytes;
}

// "data:image/TYPE;base64,..."
inline std::string DataUrl(std::string_view type, std::string_view bytes) {
  std::string base64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  base64.resize(static_cast<std::size_t>(length));
  return "data:image/" + std::string(type) + ";base64," + base64;
}

}  // namespace lumbra::testing
