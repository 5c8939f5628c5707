#include "downsize/jpeg_codec.h"

#include <turbojpeg.h>

#include <cstring>
#include <new>
#include <string_view>

#include "downsize/image_status.h"
#include "downsize/pixel_limits.h"

namespace lumbra {
namespace {

struct TjHandle {
  tjhandle handle;
  explicit TjHandle(tjhandle h) : handle(h) {}
  ~TjHandle() {
    if (handle != nullptr) tjDestroy(handle);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
};

// TurboJPEG reports a sub-type it cannot handle (12-bit samples, lossless) as "Unsupported".
int FailureStatus(tjhandle handle, int otherwise) {
  const std::string_view message = tjGetErrorStr2(handle);
  return message.find("nsupported") != std::string_view::npos
             ? image_status::kUnsupportedSubtype
             : otherwise;
}

struct JpegShape {
  int width = 0;
  int height = 0;
  int colorspace = 0;
};

Decoded<JpegShape> ReadShape(tjhandle handle, std::span<const std::uint8_t> bytes) {
  JpegShape shape;
  int subsampling = 0;
  if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()),
                          &shape.width, &shape.height, &subsampling, &shape.colorspace) != 0) {
    return {FailureStatus(handle, image_status::kInvalidFormat), {}};
  }
  return {image_status::kSuccess, shape};
}

// Adobe writes CMYK inverted, which is how nearly every CMYK JPEG reaches a workstation.
Pixels RgbFromInvertedCmyk(const SampleBuffer& cmyk, int width, int height) {
  Pixels out{width, height, 3, {}};
  const std::size_t count = static_cast<std::size_t>(width) * height;
  out.data.resize(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned k = cmyk[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      out.data[i * 3 + c] = static_cast<std::uint8_t>((cmyk[i * 4 + c] * k + 127) / 255);
    }
  }
  return out;
}

// The encoder writes straight into a buffer of the largest size the JPEG can have, of which only
// the pages it writes are ever touched: the file is neither grown by copying nor copied out.
template <typename Compress>
Decoded<JpegBytes> CompressInto(int width, int height, int subsampling, Compress compress) {
  const unsigned long bound = tjBufSize(width, height, subsampling);
  if (bound == static_cast<unsigned long>(-1)) return {image_status::kNoMemory, {}};
  JpegBytes jpeg(bound);
  unsigned char* buffer = jpeg.data();
  unsigned long size = bound;
  if (compress(&buffer, &size) != 0) return {image_status::kNoMemory, {}};
  jpeg.resize(size);
  return {image_status::kSuccess, std::move(jpeg)};
}

}  // namespace

bool LooksLikeJpeg(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

Decoded<ImageHeader> ReadJpegHeader(std::span<const std::uint8_t> bytes) {
  TjHandle decoder(tjInitDecompress());
  if (decoder.handle == nullptr) return {image_status::kNoMemory, {}};
  const auto shape = ReadShape(decoder.handle, bytes);
  if (!shape.Ok()) return {shape.status, {}};
  const int bits = shape.value.colorspace == TJCS_GRAY ? 8
                   : (shape.value.colorspace == TJCS_CMYK || shape.value.colorspace == TJCS_YCCK)
                       ? 32
                       : 24;
  return {image_status::kSuccess, {shape.value.width, shape.value.height, bits}};
}

Decoded<Pixels> DecodeJpeg(std::span<const std::uint8_t> bytes) {
  TjHandle decoder(tjInitDecompress());
  if (decoder.handle == nullptr) return {image_status::kNoMemory, {}};
  const auto shape = ReadShape(decoder.handle, bytes);
  if (!shape.Ok()) return {shape.status, {}};
  const auto [width, height, colorspace] = shape.value;
  if (!PixelCountAllowed(width, height)) return {image_status::kNoMemory, {}};

  const bool grey = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const int format = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
  const int channels = tjPixelSize[format];
  SampleBuffer samples;
  try {
    samples.resize(static_cast<std::size_t>(width) * height * channels);
  } catch (const std::bad_alloc&) {
    return {image_status::kNoMemory, {}};
  }
  // A warning (a truncated or slightly damaged file) still yields a picture, as viewers show it.
  // A progressive JPEG of more scans than the library's limit is refused: each scan costs a pass
  // over the whole picture, so thousands of empty ones take the CPU for seconds.
  if (tjDecompress2(decoder.handle, bytes.data(), static_cast<unsigned long>(bytes.size()),
                    samples.data(), width, 0, height, format, TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(decoder.handle) != TJERR_WARNING) {
    return {FailureStatus(decoder.handle, image_status::kReadError), {}};
  }
  if (cmyk) return {image_status::kSuccess, RgbFromInvertedCmyk(samples, width, height)};
  return {image_status::kSuccess, Pixels{width, height, channels, std::move(samples)}};
}

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (handle_ != nullptr) tjDestroy(handle_);
}

Decoded<JpegBytes> JpegEncoder::Encode(const Pixels& pixels, int quality) {
  if (handle_ == nullptr) return {image_status::kNoMemory, {}};
  const int subsampling = pixels.Grey() ? TJSAMP_GRAY : TJSAMP_420;
  return CompressInto(pixels.width, pixels.height, subsampling,
                      [&](unsigned char** buffer, unsigned long* size) {
                        return tjCompress2(handle_, pixels.data.data(), pixels.width, 0,
                                           pixels.height, pixels.Grey() ? TJPF_GRAY : TJPF_RGB,
                                           buffer, size, subsampling, quality,
                                           TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
                      });
}

Decoded<JpegBytes> JpegEncoder::Encode(const YccPicture& picture, int quality) {
  if (handle_ == nullptr) return {image_status::kNoMemory, {}};
  const unsigned char* planes[3] = {picture.y.Data(), picture.cb.Data(), picture.cr.Data()};
  const int strides[3] = {picture.y.Stride(), picture.cb.Stride(), picture.cr.Stride()};
  const int subsampling = picture.Grey() ? TJSAMP_GRAY : TJSAMP_420;
  return CompressInto(picture.Width(), picture.Height(), subsampling,
                      [&](unsigned char** buffer, unsigned long* size) {
                        return tjCompressFromYUVPlanes(handle_, planes, picture.Width(), strides,
                                                       picture.Height(), subsampling, buffer, size,
                                                       quality,
                                                       TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
                      });
}

Decoded<YccPicture> YccOf(const Pixels& pixels) {
  YccPicture out;
  if (pixels.Grey()) {
    out.y = Plane(pixels.width, pixels.height);
    for (int row = 0; row < pixels.height; ++row) {
      std::memcpy(out.y.Data() + static_cast<std::size_t>(row) * out.y.Stride(),
                  pixels.data.data() + row * pixels.RowBytes(), pixels.RowBytes());
    }
    return {image_status::kSuccess, std::move(out)};
  }
  // The converter writes whole 2 x 2 blocks of luma, the edge repeated.
  out.y = Plane(pixels.width, pixels.height, pixels.height % 2);
  out.cb = Plane((pixels.width + 1) / 2, (pixels.height + 1) / 2);
  out.cr = Plane((pixels.width + 1) / 2, (pixels.height + 1) / 2);
  TjHandle converter(tjInitCompress());
  if (converter.handle == nullptr) return {image_status::kNoMemory, {}};
  unsigned char* planes[3] = {out.y.Data(), out.cb.Data(), out.cr.Data()};
  int strides[3] = {out.y.Stride(), out.cb.Stride(), out.cr.Stride()};
  if (tjEncodeYUVPlanes(converter.handle, pixels.data.data(), pixels.width, 0, pixels.height,
                        TJPF_RGB, planes, strides, TJSAMP_420, TJFLAG_ACCURATEDCT) != 0) {
    return {image_status::kNoMemory, {}};
  }
  return {image_status::kSuccess, std::move(out)};
}

}  // namespace lumbra
