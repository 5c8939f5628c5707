#pragma once
// FetchDesignProject: makes sure a card-design project is present in the local projects
// folder before a print-server job (or a capture) uses it, fetching the card layout, the
// project file and, for the print control, the layout's bitmaps and the site's supplementary
// ini files. One implementation; DesignProjectVariant says where the capture control's copy
// differs.
#include <cstdint>
#include <string>

namespace lumbra {

struct Services;
class WebRetrieval;

struct DesignProjectVariant {
  // GetCardsFromServer 0 switches retrieval off.
  bool honours_get_cards_setting;
  // A layout or project file missing under "/ZELCOR/PROJECTS/" is tried under "/CARVIX/PROJECTS/".
  bool tries_second_root;
  // Bitmaps of the layout and the [CARVIX] ini files are fetched too.
  bool fetches_bitmaps_and_inis;
  // Failures name the local path and HTTP status ("Unable to get card file ... Http Error");
  // otherwise "Unable to get PATH from the server."
  bool detailed_messages;

  static const DesignProjectVariant kPrintControl;
  static const DesignProjectVariant kCaptureControl;
};

inline constexpr DesignProjectVariant DesignProjectVariant::kPrintControl{
    .honours_get_cards_setting = true,
    .tries_second_root = true,
    .fetches_bitmaps_and_inis = true,
    .detailed_messages = true,
};

inline constexpr DesignProjectVariant DesignProjectVariant::kCaptureControl{
    .honours_get_cards_setting = false,
    .tries_second_root = false,
    .fetches_bitmaps_and_inis = false,
    .detailed_messages = false,
};

struct DesignProjectRequest {
  std::string project;          // P, as the page gave it; may be empty
  std::string card;             // C
  std::string projects_folder;  // R, ends with a backslash
  std::string system_folder;    // S, ends with a backslash
  std::uint32_t get_cards_from_server = 1;
  std::string caption;          // of the message boxes
};

// True when the project is usable (or retrieval is switched off); false after a failure it
// has reported in a message box (or, when the project folder can be neither entered nor
// created, without one). A project or card name that would leave the projects folder is
// refused with a message before anything is fetched, created or deleted.
bool FetchDesignProject(Services& services, WebRetrieval& retrieval, const DesignProjectVariant& variant,
                        const DesignProjectRequest& request);

}  // namespace lumbra
