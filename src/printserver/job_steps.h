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
};

// False when a required image is missing: the job must not be submitted (PrintStatus is 0).
bool FillJobFields(const JobContext& job, CardObject& card, DataInputProxy& input, const FieldMap& record,
                   const FieldMap& image_map);
void FillPreviewFields(const JobContext& job, PreviewObject& preview, CardObject& card, const FieldMap& record,
                       const FieldMap& image_map);

enum class PreviewDecision { Declined, Accepted, NoPreview };
PreviewDecision ShowPreview(const JobContext& job, CardObject& card, const FieldMap& record, const FieldMap& image_map);

// Follows the job once a second until it has finished, failed or outlived `limit_seconds`.
void WaitForJob(const JobContext& job, JobManagerProxy& manager, std::int32_t job_id, std::uint32_t limit_seconds);

}  // namespace lumbra
