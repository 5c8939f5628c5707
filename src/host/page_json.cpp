#include "host/page_json.h"

namespace lumbra {

bool NestedAtMost(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Json ParsePageJson(std::string_view text) {
  if (!NestedAtMost(text, kDeepestPageJson)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace lumbra
