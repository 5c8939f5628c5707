// The capture-server back end, the capture field's size from the card design, the report of a
// failed automation call, and the signature-file choice.
#include <cstdio>

#include "capturectl/capture_server_client.h"
#include "capturectl/capture_server_identity.h"
#include "capturectl/capture_texts.h"
#include "capturectl/fennic_ctrl.h"
#include "platform/automation/com_error.h"
#include "platform/automation/creation.h"
#include "platform/base/services.h"
#include "platform/ui/user_interface.h"
#include "printserver/design_project.h"
#include "printserver/outside_classes.h"

namespace lumbra::capture {
namespace {

constexpr ClassContexts kCardContexts = kInprocServer | kInprocHandler | kLocalServer;
constexpr DispId kCardReset = 4;
constexpr DispId kCardOpen = 12;
constexpr DispId kCardObjectCount = 16;
constexpr DispId kCardObjectIdByName = 11;
constexpr DispId kCardObjectProperty = 8;
constexpr std::int16_t kEdges[] = {50, 51, 52, 53};  // left, top, right, bottom
constexpr double kEdgeUnitsPerInch = 1440.0;

// An edge extent in 1/100 inch, as the field's size is handed to the capture server.
std::int16_t Hundredths(float from, float to) {
  const float inches_times_100 = static_cast<float>((to - from) / kEdgeUnitsPerInch * 100.0);
  return static_cast<std::int16_t>(inches_times_100);
}

}  // namespace

std::string COstrelCtrl::ServerCapture(const std::string& capture_path) {
  if (device_.empty()) {
    Message(kText241);
    return "";
  }
  std::string script_id;
  const std::int32_t count = GetDeviceCount(capture_server_);
  for (std::int32_t index = 0; index < count; ++index) {
    DeviceInfo device = GetDeviceInfo(capture_server_, index);
    if (device.name == device_) script_id = std::move(device.script_id);
  }
  std::int16_t width = 100;
  std::int16_t height = 100;
  if (!CaptureSize(width, height)) return "";
  const std::int32_t status = CaptureData(capture_server_, capture_path, script_id, width, height);
  if (status == kCaptureFailed) {
    Message(kCaptureServerFailed);
    return "";
  }
  return status == kCaptureWritten ? capture_path : "";
}

bool COstrelCtrl::CaptureSize(std::int16_t& width, std::int16_t& height) {
  DesignProjectRequest design;
  design.project = project_name_;
  design.card = link_name_;
  design.projects_folder = design_projects_folder_;
  design.system_folder = system_folder_;
  design.caption = kFennicCaption;
  if (!FetchDesignProject(services_, retrieval_, DesignProjectVariant::kCaptureControl, design)) return false;
  ObjectRef card;
  try {
    card = CreateObject(outside::kCard.clsid, kCardContexts, services_);
  } catch (const ComError& failure) {
    ReportComError(failure);
    Message(kNoCardInterface);
    return false;
  }
  try {
    card->Invoke(kCardReset, InvokeKind::Method);
    card->Invoke(kCardOpen, InvokeKind::Method, {Variant(Utf8FromAnsi(project_name_)), Variant(Utf8FromAnsi(link_name_))});
    card->Invoke(kCardObjectCount, InvokeKind::Method);
    const std::int16_t object =
        card->Invoke(kCardObjectIdByName, InvokeKind::Method, {Variant(Utf8FromAnsi(link_field_))}).ToI2();
    float edge[4] = {};
    for (int i = 0; i < 4; ++i) {
      edge[i] = card->Invoke(kCardObjectProperty, InvokeKind::Method, {Variant(object), Variant(kEdges[i])}).ToR4();
    }
    width = Hundredths(edge[0], edge[2]);
    height = Hundredths(edge[1], edge[3]);
  } catch (const ComError& failure) {
    Message(failure.Description());
    return false;
  }
  if (height < 0 || width < 0) {
    char text[128];
    std::snprintf(text, sizeof text, kNegativeDimension, height, width);
    Message(text);
    return false;
  }
  return true;
}

void COstrelCtrl::ReportComError(const ComError& failure) { Message(ComErrorReportText(failure)); }

std::string COstrelCtrl::ChooseImageFile() {
  FileDialogRequest request;
  request.save = false;
  request.filter = kSignatureFilter;
  const auto chosen = services_.ui.AskFile(request);
  return chosen ? *chosen : "";
}

}  // namespace lumbra::capture
