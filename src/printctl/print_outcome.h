#pragma once
// PrintOutcome, the read-only property that tells a page what the last DoAPrint did with each
// card it sent to the print server: printed, not printed and why, submitted and not awaited,
// may still print, declined at the preview, or reported in FieldInfoList. PrintStatus keeps its
// one bit; this is for a page that shows the operator more.
#include <cstddef>
#include <string>
#include <vector>

#include "printserver/print_server_job.h"

namespace lumbra {

struct CardOutcome {
  std::size_t record = 0;  // the record's place in the field list, from 1
  RecordOutcome outcome;
};

// One JSON object, UTF-8: {"outcome": SUMMARY, "cards": [{"record", "outcome", "job", "reason",
// "details"}]}. SUMMARY is the most pressing card's outcome ("may still print", then "not
// printed", "submitted", "printed", "reported", "declined"); "" when no card went to the print
// server.
std::string PrintOutcomeText(const std::vector<CardOutcome>& cards);

}  // namespace lumbra
