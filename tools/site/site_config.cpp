#include "site/site_config.h"

#include <cstdlib>

namespace lumbra::site {

std::filesystem::path DefaultUploadsFolder() {
  std::filesystem::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    state = xdg;
  } else {
    const char* home = std::getenv("HOME");
    state = std::filesystem::path(home && *home ? home : "/") / ".local" / "state";
  }
  return state / "lumbra-site" / "uploads";
}

}  // namespace lumbra::site
