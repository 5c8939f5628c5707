#pragma once
// libswscale, loaded on the first resampling pass rather than at start-up: with libavutil it
// brings some twenty more shared libraries (video acceleration, X11, OpenCL) that a run whose
// passes all keep the photo's size, and a process that never downsizes, need not load.
extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace lumbra {

struct SwscaleLibrary {
  decltype(&sws_alloc_context) alloc_context;
  decltype(&sws_init_context) init_context;
  decltype(&sws_scale) scale;
  decltype(&sws_freeContext) free_context;
  decltype(&av_opt_set_int) opt_set_int;
  decltype(&av_opt_set_double) opt_set_double;
};

// The library of the version we were built against, loaded once per process; null (after one
// message on stderr naming the library and the reason) when it cannot be loaded.
const SwscaleLibrary* LoadSwscale();

}  // namespace lumbra
