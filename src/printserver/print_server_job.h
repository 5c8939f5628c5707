#pragma once
// PrintServerJob: one batch record printed through the print server. The card design is made
// present, optionally previewed and confirmed, the printer settled (optionally through the
// print server's dialog), a job opened and filled from the record, submitted, and optionally
// followed until it has finished. Outcomes reach the page through the control's properties.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "records/field_list.h"

namespace lumbra {

struct Services;
class WebRetrieval;

// What the job reads of the control.
struct PrintServerJobSettings {
  std::string project;          // ProjectName
  std::string card;             // CardDesignName (the LinkName the batch run settled)
  std::string projects_folder;  // DesignProjectsFolder, with its backslash
  std::string system_folder;    // SystemFolder, with its backslash
  bool print_preview = false;
  bool show_print_dialog = false;
  bool override_print = false;
  bool print_flag = true;
  bool encode_flag = true;
  std::uint32_t get_cards_from_server = 1;
  std::uint32_t require_image = 0;
  std::uint32_t completion_status_on = 0;
  std::uint32_t completion_timeout = 0;
  // The control's window, handed to the preview as its owner.
  std::int32_t owner_window = 0;
  std::string caption = "Ostrel";
};

// What became of one record's card, for a page that wants more than PrintStatus.
struct RecordOutcome {
  enum class Kind {
    Printed,        // the print server reports the card printed
    NotPrinted,     // no card came out and none will
    MayStillPrint,  // given up after it reached the printer (or could not be cancelled)
    Submitted,      // sent; its end was not awaited (CardCompletionStatusOn 0)
    Declined,       // the operator answered No to the preview
    Reported,       // accepted and reported in FieldInfoList instead of printed (OverRidePrint)
  };
  Kind kind = Kind::NotPrinted;
  std::int32_t job = 0;  // the print server's job id, 0 before one was opened
  std::string reason;    // plain words, Windows-1252; may be empty for a printed card
  std::string details;   // the print server's own words
};

// The control's properties the job may change, and what it tells of the record.
struct PrintServerJobProperties {
  std::int16_t print_status = 1;
  std::string default_printer;
  // "Y" or "N" after a preview decision; nullopt when none was reported.
  std::optional<std::string> field_info_list;
  RecordOutcome outcome;
  // Failure texts already shown in this run: a failure that repeats (a lost print server, record
  // after record, poll after poll) is shown once. The control keeps it for the run.
  std::set<std::string> shown_failures;
};

void PrintServerJob(Services& services, WebRetrieval& retrieval, const PrintServerJobSettings& settings,
                    const FieldMap& record, const FieldMap& image_map, PrintServerJobProperties& properties);

}  // namespace lumbra
