// DoACapture and the capture through the production application.
#include <cstdio>
#include <exception>

#include "capturectl/capture_folder.h"
#include "capturectl/capture_names.h"
#include "capturectl/capture_server_client.h"
#include "capturectl/capture_texts.h"
#include "capturectl/fennic_ctrl.h"
#include "platform/automation/com_error.h"
#include "platform/base/root.h"
#include "platform/base/page_folders.h"
#include "platform/base/services.h"
#include "platform/base/win_path.h"
#include "platform/ui/user_interface.h"

namespace lumbra::capture {
namespace {

constexpr char kCaptureIni[] = "fennic.ini";
constexpr char kCaptureIniPath[] = "/fennic/fennic.ini";
constexpr std::size_t kCaptureFileStem = 8;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string COstrelCtrl::DoACapture() {
  std::string result;
  if (!kx_installed_) {
    Message(kText243);
  } else {
    const CaptureFolder capture_folder = ResolveCaptureFolder(services_.files, GetEnvironment("TEMP"));
    if (!capture_folder.usable) {
      Message(std::string("(1)") + kText242 + capture_folder.folder);
      return "";
    }
    if (win_path::LeavesFolder(file_name_)) {
      // A page-given name may only name a file inside the capture folder.
      Message(LeavesFolderMessage("FileName", file_name_, capture_folder.folder));
    } else {
      const std::string capture_path = capture_folder.folder + file_name_;
      try {
        services_.files.Delete(capture_path);
        if (CaptureServerRegistered(services_.registry)) {
          try {
            result = ServerCapture(capture_path);
          } catch (const ComError&) {
            Message("(2)" + capture_path);
            result.clear();
          }
        } else if (Contains(UpperAnsi(file_name_), ".WMF") && device_ == "File Input") {
          result = ChooseImageFile();
        } else {
          result = ProductionCapture();
        }
      } catch (const std::exception& failure) {
        // No failure leaves the control; the operator learns why nothing was captured.
        Message(std::string("The capture stopped: ") + failure.what());
        result.clear();
      }
    }
  }
  services_.ui.EnableActiveWindow();
  return Utf8FromAnsi(result);
}

int COstrelCtrl::Fetch(const std::string& server_path, const CachePath& local) {
  if (!local) {
    Message(local.refusal, true);
    return 0;
  }
  // The cache is the workstation's own: the site inis live in the system folder.
  const ScopedWorkstationSettings settings;
  return retrieval_.ServerFetch("", server_path, local.path, false);
}

std::string COstrelCtrl::ProductionCapture() {
  device_ = UpperAnsi(device_);
  if (device_.empty()) return "";
  if (win_path::LeavesFolder(file_path_)) {
    Message(LeavesFolderMessage("FilePath", file_path_, GetEnvironment("TEMP")), true);
    return "";
  }
  if (link_name_.empty()) {
    const std::string local_ini = system_folder_ + kCaptureIni;
    const int status = retrieval_.ServerFetch("", kCaptureIniPath, local_ini, false);
    if (status != 200) {
      char text[128];
      std::snprintf(text, sizeof text, kCaptureIniFailed, static_cast<long>(status));
      Message(text, true);
      return "";
    }
    link_map_.LoadCaptureMap(system_folder_);
    services_.files.Delete(local_ini);
    link_map_.LookupLink(data_view_id_ + "_" + device_, link_name_, card_name_, true);
  }
  link_name_ = UpperAnsi(link_name_);
  if (link_name_.empty()) {
    Message(kText233, true);
    return "";
  }
  if (!Contains(link_name_, ".LNK")) link_name_ += ".LNK";

  std::string result_name;
  RunProductionCapture(result_name);
  CleanUpProductionCapture();
  return result_name.empty() ? "" : file_path_ + result_name;
}

void COstrelCtrl::RunProductionCapture(std::string& result_name) {
  const CachePath local_link = Places().Link(link_name_);
  if (Fetch("/kx/links/" + link_name_, local_link) == 0) {
    Message(kText237, true);
    return;
  }
  std::string section = link_field_;
  std::size_t event_count = 0;
  link_map_.ReadLinkFile(local_link.path, card_name_, section, event_count);
  const std::string capture_field = link_field_.empty() ? section : link_field_;

  if (Fetch("/kx/cards/" + card_name_, Places().Card(card_name_)) == 0) {
    Message(kText238, true);
    return;
  }
  if (!link_.InitialiseLink()) {
    Message(kText236, true);
    return;
  }
  if (!link_.StartApplication() && !link_.ReconnectLink()) {
    Message(kText235, true);
    return;
  }
  if (!link_.ExecuteCommand("[STARTCARD(" + link_name_.substr(0, link_name_.size() - 4) + ")]")) {
    Message(kText234, true);
    return;
  }
  if (!link_.ExecuteCommand("[DOCAPTURE(\"" + capture_field + "\")]")) Message(kText224, true);
  if (!link_.Succeeded()) return;
  if (!link_.ExecuteCommand("[GETFIELD(\"" + capture_field + "\")]")) {
    Message(kText224, true);
    return;
  }
  std::string image_folder = GetEnvironment("TEMP");
  if (image_folder.empty()) image_folder = "\\";
  services_.files.SetCurrentFolder(image_folder);
  const std::string capture_file_name =
      capture_field.substr(0, kCaptureFileStem) + (device_ == "SIGNATURE PAD" ? ".wmf" : ".jpg");
  // The field name comes from the page or the link file; it may only name a file in the folder.
  const CachePath image = JoinCacheName(image_folder, capture_file_name);
  if (!image) {
    Message(image.refusal, true);
    return;
  }
  if (!services_.files.FindFirst(capture_file_name)) return;
  result_name = file_name_;
  MoveCapturedImage(image_folder, capture_file_name);
}

void COstrelCtrl::MoveCapturedImage(const std::string& image_folder, const std::string& capture_file_name) {
  const std::string source = image_folder + "\\" + capture_file_name;
  const std::string target = file_path_ + file_name_;
  if (source == target) return;
  // The image is deleted only once its copy exists: a failed copy keeps the one capture there is.
  if (!services_.files.Copy(source, target, false)) services_.files.Delete(source);
}

void COstrelCtrl::CleanUpProductionCapture() {
  if (FileInFolder(services_.files, Places().Folder("cards"), card_name_)) {
    if (const CachePath card = Places().Card(card_name_)) services_.files.Delete(card.path);
  }
  if (FileInFolder(services_.files, Places().Folder("links"), link_name_)) {
    if (const CachePath link = Places().Link(link_name_)) services_.files.Delete(link.path);
  }
  link_.StopApplication();
  link_name_.clear();
}

}  // namespace lumbra::capture
