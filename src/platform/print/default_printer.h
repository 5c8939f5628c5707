#pragma once
// The system's default printer, found without asking the user.
#include <string>

namespace lumbra {

// CUPS's default destination (honouring LPDEST, PRINTER and the user's lpoptions, and the
// server CUPS_SERVER names); "" when there is none or no scheduler answers.
std::string SystemDefaultPrinter();

}  // namespace lumbra
