#pragma once
// The one door through which a page's text becomes JSON. A message nested deeper than
// kDeepestPageJson is refused by a scan of its raw text, before the parser, a copy or a
// destructor could recurse into it.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace lumbra {

using Json = nlohmann::json;

// Levels of arrays and objects, the message's own included.
inline constexpr std::size_t kDeepestPageJson = 64;

// True when no array or object in `text` lies more than `limit` levels deep. Brackets inside
// strings do not count; the text need not be valid JSON.
bool NestedAtMost(std::string_view text, std::size_t limit);

// The page's text as JSON, or a discarded value (is_discarded()) when it is no JSON or is
// nested too deep.
Json ParsePageJson(std::string_view text);

}  // namespace lumbra
