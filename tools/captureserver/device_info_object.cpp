#include "device_info_object.h"

#include "capturectl/capture_server_identity.h"

namespace lumbra::captureserver {

const DispatchTable& DeviceInfoObject::Dispatch() const {
  using C = DeviceInfoObject;
  static const DispatchTable table = DispatchTable::For<C>("ICaptureDeviceInfo")
                                         .Getter(1, std::string(capture::kInfoName), &C::Name)
                                         .Getter(2, std::string(capture::kInfoScriptId), &C::ScriptId)
                                         .Getter(3, std::string(capture::kInfoFlagA), &C::Offered)
                                         .Getter(4, std::string(capture::kInfoFlagB), &C::Installed);
  return table;
}

}  // namespace lumbra::captureserver
