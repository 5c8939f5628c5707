#pragma once
// Names that become folder and file names below the card-design projects folder: the project
// (from the page's LinkName), the card design, and the bitmap and ini file names that a design
// or the site ini gives. Each must stay inside its folder.
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// nullopt for a usable name; otherwise the message that refuses it. `kind` reads like
// "project name". An empty name is usable (an empty project means the projects folder itself).
std::optional<std::string> DesignNameRefusal(std::string_view kind, std::string_view name);

}  // namespace lumbra
