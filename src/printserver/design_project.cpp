#include "printserver/design_project.h"

#include <optional>

#include "platform/base/ini.h"
#include "platform/base/page_folders.h"
#include "platform/base/services.h"
#include "platform/base/text.h"
#include "platform/base/win_path.h"
#include "platform/ui/user_interface.h"
#include "printserver/design_names.h"
#include "printserver/outside_objects.h"
#include "retrieval/cache_places.h"
#include "retrieval/web_retrieval.h"

namespace lumbra {
namespace {

constexpr const char* kRoots[] = {"/ZELCOR/PROJECTS/", "/CARVIX/PROJECTS/"};
constexpr std::int16_t kFixedBitmap = 8;
constexpr char kSiteIniPath[] = "/ostrel/ostrel.ini";
constexpr char kSiteIniName[] = "ostrel.ini";
constexpr char kSiteIniBareName[] = "Ostrel.ini";
constexpr std::size_t kIniNameBuffer = 100;

// One fetch of the project: the first root, then (when the variant allows) the second.
struct RootFetch {
  std::string first_path;
  std::string last_path;
  int status = 0;
};

class ProjectFetch {
 public:
  ProjectFetch(Services& services, WebRetrieval& retrieval, const DesignProjectVariant& variant,
               const DesignProjectRequest& request)
      : services_(services),
        retrieval_(retrieval),
        variant_(variant),
        request_(request),
        project_folder_(request.projects_folder + request.project) {}

  bool Run() {
    if (variant_.honours_get_cards_setting && request_.get_cards_from_server == 0) return true;
    if (Refused("project name", request_.project) || Refused("card design name", request_.card)) return false;
    // The project's folder must be there, or be made.
    if (services_.files.SetCurrentFolder(project_folder_) && services_.files.CreateFolder(project_folder_)) {
      return false;
    }
    const std::string card_file = request_.card + ".cvc";
    const std::string card_local = win_path::WithFinalBackslash(project_folder_) + card_file;
    const RootFetch card = FromRoots(card_file, card_local);
    if (card.status != 200) {
      Show(variant_.detailed_messages ? "Unable to get card file " + card.first_path + " from the server. Http Error " +
                                            std::to_string(card.status) + "." + card_local
                                      : Unable(card.first_path));
      return false;
    }
    const std::string project_file = request_.project + ".cvp";
    const RootFetch project = FromRoots(project_file, win_path::WithFinalBackslash(project_folder_) + project_file);
    if (project.status != 200) {
      Show(variant_.detailed_messages ? "Unable to get project file " + project.first_path +
                                            " from the server. Http Error " + std::to_string(project.status)
                                      : Unable(project.first_path));
      return false;
    }
    if (!variant_.fetches_bitmaps_and_inis) return true;
    try {
      FetchBitmaps();
      FetchSupplementaryInis();
    } catch (const ComError& failure) {
      // The card-design objects explain their own failures.
      Show(failure.Description());
      return false;
    }
    return result_;
  }

 private:
  bool Refused(std::string_view kind, std::string_view name) {
    const std::optional<std::string> refusal = DesignNameRefusal(kind, name);
    if (refusal) Show(*refusal);
    return refusal.has_value();
  }

  RootFetch FromRoots(const std::string& name, const std::string& local) {
    RootFetch fetch;
    for (const char* root : kRoots) {
      fetch.last_path = root + request_.project + "/" + name;
      if (fetch.first_path.empty()) fetch.first_path = fetch.last_path;
      fetch.status = retrieval_.ServerFetch("", fetch.last_path, local, false);
      if (fetch.status == 200 || !variant_.tries_second_root) break;
    }
    return fetch;
  }

  void FetchBitmaps() {
    CardObject card(services_);
    card.Reset();
    card.Open(request_.project, request_.card);
    for (std::int16_t i = 0; i < card.ObjectCount(); ++i) {
      const std::int16_t id = card.ObjectId(i);
      if (card.ObjectProperty(id, kObjectTypeProperty).ToI2() != kFixedBitmap) continue;
      const Variant name_value = card.ObjectProperty(id, kBitmapNameProperty);
      if (name_value.Type() != VarType::Text) continue;
      const std::string name = AnsiFromUtf8(name_value.ToText());
      if (Refused("bitmap name", name)) {
        result_ = false;
        continue;
      }
      const std::string local = win_path::WithFinalBackslash(project_folder_) + name;
      if (services_.files.Exists(local)) continue;
      const RootFetch bitmap = FromRoots(name, local);
      if (bitmap.status != 200) {
        Show("Unable to get bitmap " + bitmap.last_path + " from the server. Http Error " +
             std::to_string(bitmap.status));
        result_ = false;
      }
    }
  }

  void FetchSupplementaryInis() {
    // The site ini is the workstation's own, fetched into the system folder and removed again.
    const ScopedWorkstationSettings settings;
    const std::string site_ini = request_.system_folder + kSiteIniName;
    if (retrieval_.ServerFetch("", kSiteIniPath, site_ini, false) != 200) return;
    const IniReader ini(services_.files, request_.system_folder);
    std::string ini_folder;
    for (int n = 1;; ++n) {
      const std::string name = ini.ReadString("CARVIX", std::to_string(n), "", kIniNameBuffer, kSiteIniBareName);
      if (name.empty()) break;
      if (n == 1) ini_folder = IniFolder();
      if (Refused("ini file name", name)) {
        result_ = false;
        continue;
      }
      const int status = retrieval_.ServerFetch("", "/ostrel/" + name, ini_folder + name, false);
      if (status != 200) {
        Show("Unable to get ini file " + name + " from the server. Http Error " + std::to_string(status));
        result_ = false;
      }
    }
    DeleteLocalFile(services_.files, site_ini);
  }

  // The card-design application's folder for ini files, with a final backslash (an empty one
  // becomes "\", the root of the current drive).
  std::string IniFolder() {
    SettingsObjectProxy settings(services_);
    return win_path::WithFinalBackslash(TextOf(settings.IniFolder()));
  }

  static std::string Unable(const std::string& server_path) {
    return "Unable to get " + server_path + " from the server.";
  }

  void Show(const std::string& text) {
    MessageBoxRequest message;
    message.text = text;
    message.caption = request_.caption;
    message.task_modal = true;
    message.system_modal = true;
    services_.ui.ShowMessage(message);
  }

  Services& services_;
  WebRetrieval& retrieval_;
  const DesignProjectVariant& variant_;
  const DesignProjectRequest& request_;
  const std::string project_folder_;
  bool result_ = true;
};

}  // namespace

bool FetchDesignProject(Services& services, WebRetrieval& retrieval, const DesignProjectVariant& variant,
                        const DesignProjectRequest& request) {
  return ProjectFetch(services, retrieval, variant, request).Run();
}

}  // namespace lumbra
