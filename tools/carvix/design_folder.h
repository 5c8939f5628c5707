#pragma once
// Where the card-design application keeps its projects and ini files (HKLM
// "Software\Korvel\Carvix\Directories"), and opening one card design from there.
#include <string>
#include <string_view>

#include "card_design.h"
#include "card_renderer.h"
#include "platform/base/services.h"

namespace lumbra::carvix {

// A value of the directories key as Windows-1252 text; "" when the key or value is missing.
std::string DirectoryValue(const Services& services, std::string_view value_name);

struct OpenedDesign {
  CardDesign design;
  std::string project_folder;  // Windows-style, without a final backslash
};

// Reads "<Projects>\P\C.cvc" and, when present, "<Projects>\P\P.cvp". Project and card come
// as automation text (UTF-8). Every fault is a ComError raised as `source`, whose description
// names the file and the fault.
OpenedDesign OpenDesign(const Services& services, const std::string& project, const std::string& card,
                        const std::string& source);

// Fixed bitmaps are files of the project folder.
BitmapLocator BitmapsOf(const Services& services, const std::string& project_folder);

}  // namespace lumbra::carvix
