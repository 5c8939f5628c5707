#pragma once
// The stages of a print-server job: filling the card's fields into the job or the preview,
// the preview with its question, and the wait for the job's outcome.
#include <cstdint>
#include <string>

#include "printserver/outside_objects.h"
#include "printserver/print_server_job.h"
#include "records/field_list.h"

namespace lumbra {

// What every stage works with: the services, the control's settings and its properties.
struct JobContext {
  Services& services;
  const PrintServerJobSettings& settings;
  PrintServerJobProperties& properties;

  void Message(const std::string& text) const;
  // A failure the operator is told once per run, however often it repeats.
  void ReportOnce(const std::string& text) const;
  // The record ends without a card.
  void NotPrinted(std::string reason, std::string details = {}) const;
};

// A print server's failure text in the operator's words: its first line, and the print
// server's own words after the first line break as details.
struct ServerWords {
  std::string text;
  std::string details;
  static ServerWords From(const std::string& description);
  // "TEXT.\n\nDetails: DETAILS", or TEXT alone.
  std::string ForMessage() const;
};
// What a failed call says: the object's own description, else the system's text for its code.
ServerWords WordsOf(const ComError& failure);

// False when a required image is missing: the job must not be submitted (PrintStatus is 0).
bool FillJobFields(const JobContext& job, CardObject& card, DataInputProxy& input, const FieldMap& record,
                   const FieldMap& image_map);
void FillPreviewFields(const JobContext& job, PreviewObject& preview, CardObject& card, const FieldMap& record,
                       const FieldMap& image_map);

enum class PreviewDecision { Declined, Accepted, NoPreview };
PreviewDecision ShowPreview(const JobContext& job, CardObject& card, const FieldMap& record, const FieldMap& image_map);

// Follows the job once a second until it has finished, failed or outlived `limit_seconds`,
// showing the print server's reason while it waits. A job given up is cancelled at the print
// server first: PrintStatus 0 then means that no card will come out, and the outcome says when
// one may still come out.
void WaitForJob(const JobContext& job, JobManagerProxy& manager, std::int32_t job_id, std::uint32_t limit_seconds);

}  // namespace lumbra
