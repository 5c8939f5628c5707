#include "capture_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "capturectl/capture_server_identity.h"
#include "device_info_object.h"
#include "platform/base/text.h"
#include "platform/process/window_table.h"
#include "printserver/outside_classes.h"

namespace lumbra::testing {
namespace {

// The quoted argument of a command such as [GETFIELD("EMPLOYEEPHOTO")].
std::string QuotedArgument(std::string_view command) {
  const auto open = command.find('"');
  const auto close = command.rfind('"');
  if (open == std::string_view::npos || close <= open) return {};
  return std::string(command.substr(open + 1, close - open - 1));
}

}  // namespace

DdeError CaptureProduction::Execute(std::string_view command) {
  std::lock_guard lock(mutex_);
  commands_.emplace_back(command);
  if (command.find("DOCAPTURE") != std::string_view::npos) {
    last_result_ = capture_result_;
  } else if (command.find("GETFIELD") != std::string_view::npos) {
    std::ofstream(image_folder_ / (QuotedArgument(command).substr(0, 8) + extension_)) << "captured image";
    last_result_ = "OK";
  } else {
    last_result_ = "OK";
  }
  return DdeError::None;
}

DdeServerHandler::Answer CaptureProduction::Request(std::string_view, std::uint32_t) {
  std::lock_guard lock(mutex_);
  return {DdeError::None, last_result_};
}

void CaptureProduction::SetCaptureResult(std::string text) {
  std::lock_guard lock(mutex_);
  capture_result_ = std::move(text);
}

void CaptureProduction::SetImage(std::filesystem::path folder, std::string extension) {
  std::lock_guard lock(mutex_);
  image_folder_ = std::move(folder);
  extension_ = std::move(extension);
}

const DispatchTable& ListedCaptureServer::Dispatch() const {
  using C = ListedCaptureServer;
  static const DispatchTable table =
      DispatchTable::For<C>("ICaptureServer")
          .Method(capture::kCaptureData, "CaptureData", &C::CaptureData,
                  {Arg("FileName"), Arg("ScriptId"), Arg("Width"), Arg("Height")})
          .Method(capture::kGetDeviceCount, "GetDeviceCount", &C::GetDeviceCount)
          .Method(capture::kGetDeviceInfo, "GetDeviceInfo", &C::GetDeviceInfo, {Arg("Index")});
  return table;
}

std::int32_t ListedCaptureServer::CaptureData(const std::string& file, const std::string& script_id,
                                              std::int16_t width, std::int16_t height) {
  calls.push_back({file, script_id, width, height});
  return status_;
}

ObjectRef ListedCaptureServer::GetDeviceInfo(std::int32_t index) const {
  const Device& device = devices_.at(static_cast<std::size_t>(index));
  return std::make_shared<captureserver::DeviceInfoObject>(device.name, device.script_id, device.offered, 1);
}

CaptureFixture::CaptureFixture() {
  data_folder_ = ws_.root.Path() / "KX";
  for (const char* folder : {"cards", "links"}) std::filesystem::create_directories(data_folder_ / folder);
  ws_.root.Write("system/kx.ini", "[SYSTEM]\r\nKXDataPath=" + data_folder_.string() + "\r\n");
  temp_ = ws_.root.Path() / "tmp";
  std::filesystem::create_directories(temp_);
  setenv("TEMP", temp_.c_str(), 1);
  production_.SetImage(temp_, ".jpg");

  PutSiteFile("fennic/fennic.ini", "[CAPTUREMAP]\n1=12_CAMERA 1\xB6" "BADGE\xB6" "BADGE\n");
  PutSiteFile("kx/links/BADGE.LNK", "[Link]\nFieldType=1\nCardName=BADGE\n[EMPLOYEEPHOTO]\nFieldType=2\n");
  PutSiteFile("kx/cards/BADGE.CDF", "[Card]\n");

  server_ = std::make_unique<DdeServer>(ws_.services.root.RunDir() / "dde", "Kestrix", production_);
  std::string error;
  EXPECT_TRUE(server_->Start(error)) << error;
  // The application's window is there, so the control reattaches instead of starting one.
  WindowTable(ws_.services.root.RunDir() / "windows").Create("Korvel Kestrix");
}

CaptureFixture::~CaptureFixture() {
  control_.reset();
  for (RotCookie cookie : running_) RevokeActiveObject(cookie);
  server_.reset();
  unsetenv("TEMP");
}

capture::COstrelCtrl& CaptureFixture::Control() {
  if (!control_) control_ = std::make_shared<capture::COstrelCtrl>(ws_.services);
  return *control_;
}

void CaptureFixture::Put(std::string_view name, std::string_view ansi_value) {
  Control().Put(name, Variant(Utf8FromAnsi(ansi_value)));
}

std::string CaptureFixture::Get(std::string_view name) { return AnsiFromUtf8(Control().Get(name).ToText()); }

std::string CaptureFixture::Capture() { return AnsiFromUtf8(Control().Call("DoACapture").ToText()); }

void CaptureFixture::RegisterCaptureServer(std::string_view prog_id) {
  ws_.registry.SetValue(Hive::ClassesRoot, std::string(prog_id) + "\\CLSID", "",
                        RegValue::Text(capture::kCaptureServerClsid));
}

std::shared_ptr<ListedCaptureServer> CaptureFixture::RunCaptureServer(
    std::vector<ListedCaptureServer::Device> devices, std::int32_t status) {
  RegisterCaptureServer();
  auto server = std::make_shared<ListedCaptureServer>(std::move(devices), status);
  running_.push_back(RegisterActiveObject(capture::kCaptureServerClsid, server));
  return server;
}

void CaptureFixture::InstallCardDesign(int left, int top, int right, int bottom) {
  ws_.Register(CARVIX_MODULE_PATH);
  ws_.registry.SetValue(Hive::LocalMachine, std::string(outside::kCarvixDirectoriesKey), "Projects",
                        RegValue::Text("C:\\Carvix\\Projects"));
  const std::string rect = std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right) + "," +
                           std::to_string(bottom);
  const std::string layout = R"({"format":"carvix-card-1","objects":[{"id":7,"name":"Photo","type":4,"rect":[)" +
                             rect + "]}]}";
  ws_.root.Write("drive_c/Carvix/Projects/P/C.cvc", layout);
  ws_.root.Write("drive_c/Carvix/Projects/P/P.cvp", R"({"format":"carvix-project-1","name":"P"})");
  // The design also lies on the site, where the control fetches it from before it asks.
  site_.Put("ZELCOR/PROJECTS/P/C.cvc", layout);
  site_.Put("ZELCOR/PROJECTS/P/P.cvp", R"({"format":"carvix-project-1","name":"P"})");
}

void CaptureFixture::PutSiteFile(const std::string& relative, std::string_view text) const {
  site_.PutLines(relative, text);
}

std::vector<std::string> CaptureFixture::Requests(std::size_t at_least) const {
  return site_.Requests(at_least, TestSite::RequestForm::kPath);
}

}  // namespace lumbra::testing
