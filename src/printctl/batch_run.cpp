// The batch run: the field list in the batch layout, one card per record, with the record's
// photos fetched from the stored-photo page, the link settled once for the run, and the files
// of each record removed after it.
#include <optional>

#include "platform/base/services.h"
#include "printctl/batch_progress.h"
#include "printctl/ostrel_ctrl.h"
#include "printctl/run_texts.h"
#include "printserver/design_names.h"
#include "printserver/print_server_job.h"
#include "printserver/print_server_registry.h"

namespace lumbra {

void COstrelCtrl::RunBatch() {
  if (field_info_list_.empty()) return;
  const std::vector<std::string> records = CutBatchList(field_info_list_);
  const std::size_t record_count = records.size();
  std::optional<BatchProgress> progress;
  if (record_count > 1) progress.emplace(services_.ui, static_cast<int>(record_count));

  int photo_counter = 0;
  bool confirmed = true;
  bool ploxen = false;
  for (std::size_t index = 0; index < record_count; ++index) {
    const std::string& record = records[index];
    SetFieldInfoList(record);
    if (!record.empty()) {
      FieldMap fields;
      FieldMap image_map;
      SetFieldInfoList(TakeFieldGroup(record, fields));
      CheckPictureValues(fields);
      if (!retrieval_.CheckServerLogin(login_dialog_)) {
        EndPrintServerRun(records, index, "the web server's login was refused or cancelled");
        break;
      }
      if (const std::string link = ValueOf(fields, kLinkFileNameField); !link.empty()) link_name_ = link;
      // The site ini is consulted only while no link is settled for the run.
      if (link_name_.empty()) {
        const CachePath site_ini = JoinCacheName(system_folder_, kSiteIniName);
        const int status = Fetch("", kSiteIniPath, site_ini);
        if (status != 200) {
          Message(StatusMessage("Failed to get the ostrel.ini file. Error Status Code %ld", status));
          EndPrintServerRun(records, index, "the site's ostrel.ini could not be fetched");
          break;
        }
        LoadLink(ValueOf(fields, kDataViewIdField));
      }
      link_name_ = UpperAnsi(link_name_);
      const bool photos_complete = FetchRecordPhotos(field_info_list_, photo_counter, image_map);
      RecordEnd end = RecordEnd::EndRun;
      if (!photos_complete) {
        EndPrintServerRun(records, index, "a required photo could not be fetched");
      } else if (registry_.Read(PrintServerRegistered, false)) {
        PrintThroughServer(index + 1, fields, image_map);
        end = RecordEnd::NextRecord;
      } else {
        end = PrintBatchRecord(std::move(fields), image_map, record_count, confirmed, ploxen);
      }
      // The record's files go even when the run ends here: no photo is left behind.
      CleanUpBatchRecord(image_map);
      if (end == RecordEnd::EndRun) break;
    }
    if (progress) progress->Advance();
  }
}

void COstrelCtrl::EndPrintServerRun(const std::vector<std::string>& records, std::size_t stopped_at,
                                    const std::string& reason) {
  // The production application's runs leave PrintStatus alone, as they always have.
  if (design_projects_folder_.empty()) return;
  print_status_ = 0;
  for (std::size_t index = stopped_at; index < records.size(); ++index) {
    if (records[index].empty()) continue;
    RecordOutcome outcome;
    outcome.reason = index == stopped_at ? reason : "the print run ended before this card";
    card_outcomes_.push_back({index + 1, std::move(outcome)});
  }
}

bool COstrelCtrl::FetchRecordPhotos(const std::string& photo_groups, int& photo_counter, FieldMap& image_map) {
  PhotoGroupReader reader(photo_groups);
  while (!reader.Done()) {
    // The property follows the reading: a run that stops here leaves the groups not yet read.
    const FieldMap descriptor = reader.Take();
    SetFieldInfoList(reader.Rest());
    const CachePath photo = PhotoPath(photo_counter++);
    url_info_ = get_blob_ + "?tableid=" + ValueOf(descriptor, kPhotoTableId) +
                "&column=" + EscapeAmpersands(ValueOf(descriptor, kPhotoColumn)) +
                "&where=" + EscapeAmpersands(ValueOf(descriptor, kPhotoWhere));
    const auto field = descriptor.find(std::string(kPhotoLinkFieldName));
    if (field == descriptor.end()) continue;
    const std::string field_name = UpperAnsi(field->second);
    if (Fetch(kPhotoAccept, url_info_, photo) == 200) {
      image_map[field_name] = photo.path;
    } else if (settings_.RequireImage != 0) {
      Message("Error: " + field_name + " not retrieved.", false);
      return false;
    }
  }
  return true;
}

CachePath COstrelCtrl::PhotoPath(int number) {
  if (design_projects_folder_.empty()) return Places().BatchPhoto(std::to_string(number));
  if (auto refusal = DesignNameRefusal("project name", project_name_)) return {"", *refusal};
  const std::string project_folder = design_projects_folder_ + project_name_;
  if (!services_.files.IsFolder(project_folder)) services_.files.CreateFolder(project_folder);
  return JoinCacheName(project_folder, std::to_string(number) + ".jpg");
}

void COstrelCtrl::PrintThroughServer(std::size_t record, const FieldMap& fields, const FieldMap& image_map) {
  const PrintServerJobSettings settings{.project = project_name_,
                                        .card = link_name_,
                                        .projects_folder = design_projects_folder_,
                                        .system_folder = system_folder_,
                                        .print_preview = print_preview_,
                                        .show_print_dialog = show_print_dialog_,
                                        .override_print = override_print_,
                                        .print_flag = print_flag_,
                                        .encode_flag = encode_flag_,
                                        .get_cards_from_server = settings_.GetCardsFromServer,
                                        .require_image = settings_.RequireImage,
                                        .completion_status_on = settings_.CardCompletionStatusOn,
                                        .completion_timeout = settings_.CardCompletionTimeOut};
  PrintServerJobProperties properties;
  properties.default_printer = default_printer_;
  properties.shown_failures = std::move(shown_failures_);
  PrintServerJob(services_, retrieval_, settings, fields, image_map, properties);
  // A batch in which any card did not print reads 0, whatever the later cards did.
  if (properties.print_status == 0) print_status_ = 0;
  default_printer_ = properties.default_printer;
  shown_failures_ = std::move(properties.shown_failures);
  card_outcomes_.push_back({record, std::move(properties.outcome)});
  if (properties.field_info_list) SetFieldInfoList(*properties.field_info_list);
}

void COstrelCtrl::CleanUpBatchRecord(const FieldMap& image_map) {
  for (const auto& [field, path] : image_map) DeleteLocalFile(services_.files, path);
  const CachePlaces places = Places();
  DeleteCached(places.Card(card_name_));
  DeleteCached(places.Link(link_name_));
  DeleteLocalFile(services_.files, places.SingleCardPhoto());
  DeleteCached(JoinCacheName(system_folder_, kSiteIniName));
}

}  // namespace lumbra
