#include "printserver/design_names.h"

#include "platform/base/win_path.h"

namespace lumbra {

std::optional<std::string> DesignNameRefusal(std::string_view kind, std::string_view name) {
  if (win_path::IsPlainName(name)) return std::nullopt;
  return "The " + std::string(kind) + " \"" + std::string(name) +
         "\" is not a plain name (it holds a path separator or a drive, or is \".\" or \"..\"); "
         "nothing is fetched, created or deleted for it.";
}

}  // namespace lumbra
