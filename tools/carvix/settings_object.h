#pragma once
// SettingsObject: the card-design application's settings that others ask for.
#include <string>

#include "platform/automation/dispatch.h"
#include "platform/base/services.h"

namespace lumbra::carvix {

class SettingsObject : public DispatchObject {
 public:
  explicit SettingsObject(Services& services) : services_(services) {}
  const DispatchTable& Dispatch() const override;

  // The folder for supplementary ini files: the value "IniFiles" of the directories key, ""
  // when it is missing.
  std::string IniFolder() const;

 private:
  Services& services_;
};

}  // namespace lumbra::carvix
