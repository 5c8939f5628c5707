#include "capturectl/fennic_ctrl.h"

#include "capturectl/capture_names.h"
#include "capturectl/capture_server_client.h"
#include "platform/base/services.h"
#include "platform/base/win_path.h"
#include "platform/ui/user_interface.h"
#include "printserver/print_server_registry.h"
#include "production/launcher.h"

namespace lumbra::capture {
namespace {

constexpr char kAboutTitle[] = "About Ostrel Control";
constexpr char kAboutText[] = "Ostrel Control, Version 3.9";
constexpr char kClickText[] = "Hello from Korvel!";
constexpr char kClickCaption[] = "FENNIC";
constexpr char kPropertyPageCaption[] = "General";
constexpr char kNoCaptureServerText[] = "CCaptureServerSampleApp::CreateCaptureServerObject -- failed\n";
// Our hosting has no verbs: the "Properties" verb is a method after the type library's own.
constexpr DispId kDispIdProperties = 24;

// The property page's limits: what a longer entry keeps.
std::string Limited(std::string text, std::size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

}  // namespace

COstrelCtrl::COstrelCtrl(Services& services)
    : services_(services),
      system_folder_(win_path::WithFinalBackslash(services.root.SystemFolder())),
      link_map_(LinkMapOptions::CaptureControl(), services.files, services.ui, system_folder_),
      retrieval_(services, account_, RetrievalVariant::kCaptureControl, [this] { Changed(true); }),
      link_(services, ProductionLinkOptions::CaptureControl()) {
  production_data_folder_.clear();
  design_projects_folder_.clear();
  if (CaptureServerRegistered(services_.registry)) {
    design_projects_folder_ = ReadProjectsFolder(services_.registry) + "\\";
  } else {
    // Consumes the login: a later change of KXUserName or KXPassword does not reach this line.
    LaunchCommand launch = BuildLaunchCommand(services_, system_folder_, kx_user_name_, kx_password_);
    production_data_folder_ = launch.production_data_folder;
    data_folder_problem_ = launch.data_folder_problem;
    link_.SetCommandLine(launch.command_line);
    link_.SetStartWait(launch.start_wait_ms);
  }
  kx_installed_ = !design_projects_folder_.empty();
  link_.SetSucceeded(false);
  account_.user_id.clear();
  account_.user_password.clear();
  link_.SetReattached(false);
  if (kx_installed_) {
    capture_server_ = TakeCaptureServer(services_);
    if (!capture_server_) Message(kNoCaptureServerText);
  }
}

COstrelCtrl::~COstrelCtrl() = default;

const DispatchTable& COstrelCtrl::Dispatch() const {
  using C = COstrelCtrl;
  static const DispatchTable table =
      DispatchTable::For<C>("_DFennic")
          .Property(1, "CardName", &C::GetText<&C::card_name_>, &C::SetText<&C::card_name_>)
          .Property(2, "LinkName", &C::GetText<&C::link_name_>, &C::SetLinkName)
          .Property(3, "UrlInfo", &C::GetText<&C::url_info_>, &C::SetText<&C::url_info_>)
          .Property(4, "DLLVERSION", &C::GetText<&C::dll_version_>, &C::SetText<&C::dll_version_>)
          .Property(5, "ServerURL", &C::GetPartText<&C::account_, &ServerAccount::server_url>,
                    &C::SetPartText<&C::account_, &ServerAccount::server_url>)
          .Property(6, "KXInstalled", &C::GetFlag<&C::kx_installed_>, &C::SetFlag<&C::kx_installed_>)
          .Property(7, "LinkInfo", &C::GetLinkInfo, &C::SetLinkInfo)
          .Property(8, "UserID", &C::GetPartText<&C::account_, &ServerAccount::user_id>,
                    &C::SetPartText<&C::account_, &ServerAccount::user_id, true>)
          .Property(9, "PORT", &C::GetPartText<&C::account_, &ServerAccount::port>,
                    &C::SetPartText<&C::account_, &ServerAccount::port>)
          .Property(10, "GETBLOB", &C::GetText<&C::get_blob_>, &C::SetText<&C::get_blob_>)
          .Property(11, "FileName", &C::GetText<&C::file_name_>, &C::SetFileName, FileArg::CaptureName)
          .Property(12, "FilePath", &C::GetText<&C::file_path_>, &C::SetFilePath, FileArg::CaptureName)
          .Property(13, "Device", &C::GetText<&C::device_>, &C::SetText<&C::device_>)
          .Property(14, "DataViewID", &C::GetText<&C::data_view_id_>, &C::SetText<&C::data_view_id_>)
          .Property(15, "UserPassword", &C::GetPartText<&C::account_, &ServerAccount::user_password>,
                    &C::SetPartText<&C::account_, &ServerAccount::user_password>)
          .Property(16, "LinkField", &C::GetText<&C::link_field_>, &C::SetText<&C::link_field_>)
          .Property(17, "KXUserName", &C::GetText<&C::kx_user_name_>, &C::SetText<&C::kx_user_name_>)
          .Property(18, "KXPassword", &C::GetText<&C::kx_password_>, &C::SetText<&C::kx_password_>)
          .Method(19, "DoACapture", &C::DoACapture)
          .Method(20, "GetUserName", &C::GetUserName)
          .Method(21, "GetPassWord", &C::GetPassWord)
          .Method(22, "SetUp", &C::SetUp)
          .Method(23, "CopyFile", &C::CopyFile, {PathArg("lpExistingFileName"), PathArg("lpNewFileName"), Arg("bFailIfExists")})
          .Method(kDispIdProperties, "Properties", &C::Properties)
          .Method(kDispIdDoClick, "DoClick", &C::DoClick)
          .Method(kDispIdAboutBox, "AboutBox", &C::AboutBox);
  return table;
}

void COstrelCtrl::SetLinkName(const std::string& value) {
  const std::string text = AnsiFromUtf8(value);
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) {
    project_name_.clear();
    link_name_ = text;
  } else {
    project_name_ = text.substr(0, slash);
    link_name_ = text.substr(slash + 1);
  }
  Changed(false);
}

void COstrelCtrl::SetFileName(const std::string& value) {
  file_name_ = StoredFileName(AnsiFromUtf8(value));
  Changed(false);
}

void COstrelCtrl::SetFilePath(const std::string& value) {
  file_path_ = StoredFilePath(AnsiFromUtf8(value));
  Changed(false);
}

void COstrelCtrl::Message(const std::string& text, bool topmost) {
  MessageBoxRequest request;
  request.text = text;
  request.caption = kFennicCaption;
  request.topmost = topmost;
  services_.ui.ShowMessage(request);
}

std::string COstrelCtrl::GetUserName() {
  return Utf8FromAnsi(retrieval_.StoredOrCheckedCredential(login_dialog_, &ServerAccount::user_id));
}

std::string COstrelCtrl::GetPassWord() {
  return Utf8FromAnsi(retrieval_.StoredOrCheckedCredential(login_dialog_, &ServerAccount::user_password));
}

std::string COstrelCtrl::SetUp() {
  device_dialog_.device_text = device_;
  device_dialog_.production_is_kxx = link_.CommandLine().find("KXX") != std::string::npos;
  device_dialog_.capture_server_registered = CaptureServerRegistered(services_.registry);
  device_dialog_.Show(services_);
  device_ = device_dialog_.device_text;
  return Utf8FromAnsi(device_);
}

bool COstrelCtrl::CopyFile(const std::string& existing_file, const std::string& new_file, bool fail_if_exists) {
  return !services_.files.Copy(AnsiFromUtf8(existing_file), AnsiFromUtf8(new_file), fail_if_exists);
}

void COstrelCtrl::DoClick() {
  MessageBoxRequest hello;
  hello.text = kClickText;
  hello.caption = kClickCaption;
  services_.ui.ShowMessage(hello);
  MessageBoxRequest server;
  server.text = account_.server_url;
  services_.ui.ShowMessage(server);
}

void COstrelCtrl::AboutBox() { services_.ui.ShowAbout(kAboutTitle, kAboutText); }

void COstrelCtrl::Properties() {
  const std::vector<FormField> fields = {
      {"PORT:", account_.port, false},
      {"SeverUrl:", account_.server_url, false},
      {"Link FileName:", link_name_, false},
      {"Device:", device_, false},
      {"BLOB FilePath:", file_path_, false},
      {"BLOB FileName:", file_name_, false},
      {"Kestrix INstalled     ", kx_installed_ ? "1" : "0", true},
  };
  const auto edited = services_.ui.EditForm(kPropertyPageCaption, fields);
  if (!edited || edited->size() != fields.size()) return;
  // The page's fields are bound to the properties, so a changed field goes through its setter
  // (an unchanged FilePath would otherwise gain another backslash).
  const char* const names[] = {"PORT", "ServerURL", "LinkName", "Device", "FilePath", "FileName"};
  const std::size_t limits[] = {4, std::string::npos, 12, std::string::npos, std::string::npos, std::string::npos};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const std::string value = Limited((*edited)[i], limits[i]);
    if (value != fields[i].value) Put(names[i], Variant(Utf8FromAnsi(value)));
  }
  if ((*edited)[6] != fields[6].value) Put("KXInstalled", Variant::Boolean((*edited)[6] == "1"));
}

}  // namespace lumbra::capture
