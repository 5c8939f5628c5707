#include "capturectl/capture_server_client.h"

#include "capturectl/capture_server_identity.h"
#include "platform/automation/com_error.h"
#include "platform/automation/creation.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/running_objects.h"
#include "platform/base/registry.h"
#include "platform/base/text.h"

namespace lumbra::capture {
namespace {

constexpr ClassContexts kServerContexts = kInprocServer | kInprocHandler | kLocalServer;

DispatchObject& Checked(const ObjectRef& server) {
  if (!server) throw ComError(E_POINTER, "", "", std::string(kCaptureInterface));
  return *server;
}

}  // namespace

bool CaptureServerRegistered(const Registry& registry) {
  return registry.KeyExists(Hive::ClassesRoot, kCaptureServerProgId) ||
         registry.KeyExists(Hive::ClassesRoot, kOlderCaptureServerProgId);
}

ObjectRef TakeCaptureServer(Services& services) {
  if (ObjectRef running = GetActiveObject(kCaptureServerClsid)) return running;
  return CreateCaptureServer(services);
}

ObjectRef CreateCaptureServer(Services& services) {
  try {
    return CreateObject(kCaptureServerClsid, kServerContexts, services);
  } catch (const ComError&) {
    return nullptr;
  }
}

std::int32_t GetDeviceCount(const ObjectRef& server) {
  return Checked(server).Invoke(kGetDeviceCount, InvokeKind::Method).ToI4();
}

DeviceInfo GetDeviceInfo(const ObjectRef& server, std::int32_t index) {
  const ObjectRef info = Checked(server).Invoke(kGetDeviceInfo, InvokeKind::Method, {Variant(index)}).ToObject();
  DispatchObject& outs = Checked(info);
  DeviceInfo device;
  device.name = AnsiFromUtf8(outs.Get(kInfoName).ToText());
  device.script_id = AnsiFromUtf8(outs.Get(kInfoScriptId).ToText());
  device.flag_a = outs.Get(kInfoFlagA).ToI2();
  device.flag_b = outs.Get(kInfoFlagB).ToI2();
  return device;
}

std::int32_t CaptureData(const ObjectRef& server, const std::string& file_name, const std::string& script_id,
                         std::int16_t width, std::int16_t height) {
  return Checked(server)
      .Invoke(kCaptureData, InvokeKind::Method,
              {Variant(Utf8FromAnsi(file_name)), Variant(Utf8FromAnsi(script_id)), Variant(width), Variant(height)})
      .ToI4();
}

}  // namespace lumbra::capture
