#include "platform/print/default_printer.h"

#include <cups/cups.h>

namespace lumbra {

std::string SystemDefaultPrinter() {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (dest == nullptr) return "";
  std::string name = dest->name;
  cupsFreeDests(1, dest);
  return name;
}

}  // namespace lumbra
