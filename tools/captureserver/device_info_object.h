#pragma once
// What GetDeviceInfo hands back: its out arguments as the properties of one small object.
#include <cstdint>
#include <string>

#include "platform/automation/dispatch.h"

namespace lumbra::captureserver {

class DeviceInfoObject : public DispatchObject {
 public:
  // Texts are UTF-8, as automation carries them.
  DeviceInfoObject(std::string name, std::string script_id, std::int16_t offered, std::int16_t installed)
      : name_(std::move(name)), script_id_(std::move(script_id)), offered_(offered), installed_(installed) {}
  const DispatchTable& Dispatch() const override;

  std::string Name() const { return name_; }
  std::string ScriptId() const { return script_id_; }
  std::int16_t Offered() const { return offered_; }
  std::int16_t Installed() const { return installed_; }

 private:
  std::string name_;
  std::string script_id_;
  std::int16_t offered_;
  std::int16_t installed_;
};

}  // namespace lumbra::captureserver
