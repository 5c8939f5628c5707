#pragma once
// COstrelCtrl of the capture deliverable, created by a page as "LUMBRA.Fennic.1". The page sets
// the server, link, device and target file, and calls DoACapture, which has a photo or a
// signature captured through the capture server, a chosen file, or the production
// application, and returns the image's path ("" when nothing was captured).
//
// It shares its class name with the print control's (separate deliverables); the namespace
// keeps the two apart when a program links both.
//
// Texts are kept as Windows-1252; the automation interface carries UTF-8.
#include <cstdint>
#include <string>

#include "capturectl/device_dialog.h"
#include "linkmap/form_link_map.h"
#include "platform/automation/control_properties.h"
#include "platform/automation/dispatch.h"
#include "platform/base/text.h"
#include "production/production_link.h"
#include "retrieval/cache_places.h"
#include "retrieval/login_dialog.h"
#include "retrieval/server_account.h"
#include "retrieval/web_retrieval.h"

namespace lumbra {

struct Services;
class ComError;

namespace capture {

inline constexpr char kFennicProgId[] = "LUMBRA.Fennic.1";
inline constexpr char kFennicCaption[] = "Fennic";
// The only state the control persists.
inline constexpr int kPersistedMajor = 4;
inline constexpr int kPersistedMinor = 4;

class COstrelCtrl final : public DispatchObject, public ControlProperties<COstrelCtrl> {
 public:
  explicit COstrelCtrl(Services& services);
  ~COstrelCtrl() override;

  const DispatchTable& Dispatch() const override;

  // Methods of the automation interface.
  std::string DoACapture();
  std::string GetUserName();
  std::string GetPassWord();
  std::string SetUp();
  bool CopyFile(const std::string& existing_file, const std::string& new_file, bool fail_if_exists);
  void DoClick();
  void AboutBox();
  // The "Properties" verb: the property page's seven fields in a form dialog.
  void Properties();

  // State for the host and for tests.
  const std::string& SystemFolder() const { return system_folder_; }
  const std::string& ProductionDataFolder() const { return production_data_folder_; }
  const std::string& DesignProjectsFolder() const { return design_projects_folder_; }
  const std::string& ProjectName() const { return project_name_; }
  const ProductionLink& Link() const { return link_; }
  bool HoldsCaptureServer() const { return capture_server_ != nullptr; }

 private:
  void SetLinkName(const std::string& value);
  std::string GetLinkInfo() const { return ""; }
  void SetLinkInfo(const std::string&) { Changed(false); }
  void SetFileName(const std::string& value);
  void SetFilePath(const std::string& value);

  void Message(const std::string& text, bool topmost = false);

  // The capture run and its back ends.
  std::string ServerCapture(const std::string& capture_path);
  bool CaptureSize(std::int16_t& width, std::int16_t& height);
  void ReportComError(const ComError& failure);
  std::string ChooseImageFile();
  std::string ProductionCapture();
  void RunProductionCapture(std::string& result_name);
  void MoveCapturedImage(const std::string& image_folder, const std::string& capture_file_name);
  CachePlaces Places() const { return CachePlaces(system_folder_, production_data_folder_, data_folder_problem_); }
  int Fetch(const std::string& server_path, const CachePath& local);
  void CleanUpProductionCapture();

  Services& services_;

  // Properties, in dispatch order. ServerURL (5), UserID (8), PORT (9) and UserPassword (15)
  // live in account_.
  std::string card_name_;
  std::string link_name_;
  std::string url_info_;
  std::string dll_version_;
  bool kx_installed_ = false;
  std::string get_blob_;
  std::string file_name_;
  std::string file_path_;
  std::string device_;
  std::string data_view_id_;
  std::string link_field_;
  std::string kx_user_name_;
  std::string kx_password_;

  // Internal state, in the order it is built.
  std::string design_projects_folder_;
  std::string project_name_;
  DeviceDialog device_dialog_;
  std::string system_folder_;
  CFormLinkMap link_map_;
  LoginDialog login_dialog_;
  ServerAccount account_;
  WebRetrieval retrieval_;
  std::string production_data_folder_;
  std::string data_folder_problem_;  // launcher.h
  ProductionLink link_;
  ObjectRef capture_server_;
};

}  // namespace capture
}  // namespace lumbra
