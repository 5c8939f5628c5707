#include "settings_object.h"

#include "design_folder.h"
#include "platform/base/text.h"
#include "printserver/outside_classes.h"

namespace lumbra::carvix {

const DispatchTable& SettingsObject::Dispatch() const {
  static const DispatchTable table =
      DispatchTable::For<SettingsObject>("SettingsObject").Method(5, "IniFolder", &SettingsObject::IniFolder);
  return table;
}

std::string SettingsObject::IniFolder() const {
  return Utf8FromAnsi(DirectoryValue(services_, outside::kIniFilesValue));
}

}  // namespace lumbra::carvix
