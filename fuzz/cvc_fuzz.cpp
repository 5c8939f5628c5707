// Card layouts and project files come from the web server: any bytes must give a design or a
// DesignError, and an accepted design must keep the promises its users rely on.
#include <cstdint>
#include <set>
#include <string_view>

#include "card_design.h"

using namespace lumbra::carvix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const CardDesign design = ParseCardDesign(text, "C.cvc");
    std::set<std::uint16_t> ids;
    for (const CardObject& object : design.objects) {
      if (!ids.insert(object.id).second) __builtin_trap();
      if (object.side != 0 && !(object.side == 1 && design.back)) __builtin_trap();
      if (!(object.font_points > 0)) __builtin_trap();
      if (design.FindObject(object.id) != &object) __builtin_trap();
    }
    if (design.width < 1 || design.height < 1) __builtin_trap();
  } catch (const DesignError&) {
  }
  try {
    ParseProjectFile(text, "P.cvp");
  } catch (const DesignError&) {
  }
  return 0;
}
