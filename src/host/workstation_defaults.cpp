#include "host/workstation_defaults.h"

#include <filesystem>
#include <string>
#include <vector>

#include "printserver/outside_classes.h"

namespace lumbra {
namespace {

struct DefaultFolder {
  std::string_view value;
  std::string_view windows_path;  // below drive C:
  std::string_view below_drive;   // the same folder on the host
};

constexpr DefaultFolder kCarvixFolders[] = {
    {outside::kProjectsValue, "C:\\Carvix\\Projects", "Carvix/Projects"},
    {outside::kIniFilesValue, "C:\\Carvix\\Ini", "Carvix/Ini"},
};

}  // namespace

std::vector<std::string> WriteWorkstationDefaults(Services& services) {
  std::vector<std::string> written;
  for (const DefaultFolder& folder : kCarvixFolders) {
    if (services.registry.ReadValue(Hive::LocalMachine, outside::kCarvixDirectoriesKey, folder.value)) continue;
    std::filesystem::create_directories(services.root.DriveDir('c') / folder.below_drive);
    services.registry.SetValue(Hive::LocalMachine, outside::kCarvixDirectoriesKey, folder.value,
                               RegValue::Text(folder.windows_path));
    written.push_back("HKLM\\" + std::string(outside::kCarvixDirectoriesKey) + " " + std::string(folder.value) + " = " +
                      std::string(folder.windows_path));
  }
  return written;
}

}  // namespace lumbra
