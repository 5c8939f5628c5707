#include "downsize/resampler.h"

#include <cstring>
#include <memory>

#include "downsize/image_status.h"
#include "downsize/swscale_library.h"

namespace lumbra {
namespace {

struct SwsFree {
  const SwscaleLibrary* library;
  void operator()(SwsContext* context) const { library->free_context(context); }
};
using Scaler = std::unique_ptr<SwsContext, SwsFree>;

// The options go through the context's AVOptions: only they reach the chroma siting.
Scaler MakeScaler(const SwscaleLibrary& sws, const YccPicture& source, int width, int height) {
  Scaler scaler(sws.alloc_context(), SwsFree{&sws});
  if (!scaler) return nullptr;
  SwsContext* context = scaler.get();
  const AVPixelFormat format = source.Grey() ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUV420P;
  // Both sides are the same full-range YCbCr, so the library only scales: it converts colour
  // only between formats or ranges that differ.
  const bool set = sws.opt_set_int(context, "srcw", source.Width(), 0) >= 0 &&
                   sws.opt_set_int(context, "srch", source.Height(), 0) >= 0 &&
                   sws.opt_set_int(context, "dstw", width, 0) >= 0 &&
                   sws.opt_set_int(context, "dsth", height, 0) >= 0 &&
                   sws.opt_set_int(context, "src_format", format, 0) >= 0 &&
                   sws.opt_set_int(context, "dst_format", format, 0) >= 0 &&
                   sws.opt_set_int(context, "sws_flags",
                                  SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, 0) >= 0 &&
                   sws.opt_set_double(context, "param0", 1.0 / 3, 0) >= 0 &&  // B
                   sws.opt_set_double(context, "param1", 1.0 / 3, 0) >= 0 &&  // C
                   sws.opt_set_int(context, "src_h_chr_pos", 128, 0) >= 0 &&  // 128/256: centred
                   sws.opt_set_int(context, "src_v_chr_pos", 128, 0) >= 0 &&
                   sws.opt_set_int(context, "dst_h_chr_pos", 128, 0) >= 0 &&
                   sws.opt_set_int(context, "dst_v_chr_pos", 128, 0) >= 0;
  if (!set || sws.init_context(context, nullptr, nullptr) < 0) return nullptr;
  return scaler;
}

// The samples the encoder reads beyond an odd-sized luma plane: the edge repeated, as the
// encoder itself extends a picture it subsamples.
void RepeatOddEdges(Plane& luma) {
  const std::size_t stride = static_cast<std::size_t>(luma.Stride());
  const int width = luma.Width();
  const int height = luma.Height();
  std::uint8_t* const samples = luma.Data();
  if (width % 2 != 0) {
    for (int row = 0; row < height; ++row) samples[row * stride + width] = samples[row * stride + width - 1];
  }
  if (height % 2 != 0) {
    std::memcpy(samples + height * stride, samples + (height - 1) * stride, width + width % 2);
  }
}

}  // namespace

Decoded<YccPicture> Resample(const YccPicture& source, int width, int height) {
  const SwscaleLibrary* const sws = LoadSwscale();
  if (!sws) return {image_status::kFeatureNotSupported, {}};
  const Scaler scaler = MakeScaler(*sws, source, width, height);
  if (!scaler) return {image_status::kNoMemory, {}};
  YccPicture out;
  out.y = Plane(width, height, source.Grey() ? 0 : height % 2);
  if (!source.Grey()) {
    out.cb = Plane((width + 1) / 2, (height + 1) / 2);
    out.cr = Plane((width + 1) / 2, (height + 1) / 2);
  }
  const std::uint8_t* const from[3] = {source.y.Data(), source.cb.Data(), source.cr.Data()};
  const int from_strides[3] = {source.y.Stride(), source.cb.Stride(), source.cr.Stride()};
  std::uint8_t* const to[3] = {out.y.Data(), out.cb.Data(), out.cr.Data()};
  const int to_strides[3] = {out.y.Stride(), out.cb.Stride(), out.cr.Stride()};
  if (sws->scale(scaler.get(), from, from_strides, 0, source.Height(), to, to_strides) != height) {
    return {image_status::kNoMemory, {}};
  }
  if (!source.Grey()) RepeatOddEdges(out.y);
  return {image_status::kSuccess, std::move(out)};
}

}  // namespace lumbra
