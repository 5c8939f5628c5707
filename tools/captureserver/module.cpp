// libcaptureserver.so: the capture server, registered as "Korvel.CaptureServer".
#include "capture_server.h"
#include "capturectl/capture_server_identity.h"
#include "platform/automation/component_module.h"

namespace {

lumbra::ComponentClass CaptureServerClass() {
  lumbra::ComponentClass component;
  component.clsid = std::string(lumbra::capture::kCaptureServerClsid);
  component.prog_id = std::string(lumbra::capture::kCaptureServerProgId) + ".1";
  component.version_independent_prog_id = std::string(lumbra::capture::kCaptureServerProgId);
  component.description = "Korvel Capture Server";
  component.type_library = std::string(lumbra::capture::kCaptureServerTypeLibrary);
  component.type_library_name = "CaptureServer 1.0 Type Library";
  component.create = &lumbra::Construct<lumbra::captureserver::CaptureServer>;
  return component;
}

}  // namespace

LUMBRA_COMPONENT_MODULE(CaptureServerClass())
