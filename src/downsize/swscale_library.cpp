#include "downsize/swscale_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <optional>

extern "C" {
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswscale/version_major.h>
}

namespace lumbra {
namespace {

// The sonames of the versions the headers describe: another major version has another ABI.
constexpr const char* kSwscaleName = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);
constexpr const char* kAvutilName = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);

template <typename Function>
bool Bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

std::optional<SwscaleLibrary> Load() {
  // Never closed: the process keeps resampling until it ends.
  void* const swscale = dlopen(kSwscaleName, RTLD_NOW | RTLD_LOCAL);
  void* const avutil = swscale ? dlopen(kAvutilName, RTLD_NOW | RTLD_LOCAL) : nullptr;
  SwscaleLibrary library{};
  if (avutil && Bind(swscale, "sws_alloc_context", library.alloc_context) &&
      Bind(swscale, "sws_init_context", library.init_context) &&
      Bind(swscale, "sws_scale", library.scale) &&
      Bind(swscale, "sws_freeContext", library.free_context) &&
      Bind(avutil, "av_opt_set_int", library.opt_set_int) &&
      Bind(avutil, "av_opt_set_double", library.opt_set_double)) {
    return library;
  }
  const char* const reason = dlerror();
  std::fprintf(stderr, "DownSize: cannot resize pictures: loading %s and %s failed: %s\n",
               kSwscaleName, kAvutilName, reason ? reason : "a function is missing");
  return std::nullopt;
}

}  // namespace

const SwscaleLibrary* LoadSwscale() {
  static const std::optional<SwscaleLibrary> library = Load();
  return library ? &*library : nullptr;
}

}  // namespace lumbra
