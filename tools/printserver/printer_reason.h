#pragma once
// A job's state in words an operator acts on: what the printer lacks and what to do, with the
// printer's name ("CardPrinter-1 is out of cards: load cards and the card prints"). CUPS's own
// words (states, reason keywords, messages) go with it as details.
#include <string>

#include "cups_client.h"

namespace lumbra::printsrv {

struct PlainReason {
  std::string text;     // one sentence, without a final full stop
  std::string details;  // CUPS's words
};

// Why the job is where it is: waiting (and on what), printing, printed, or ended without a card.
PlainReason DescribeJob(const JobFacts& job, const PrinterFacts& printer);

// What keeps a printer from printing; an empty text when nothing does.
PlainReason DescribePrinter(const PrinterFacts& printer);

}  // namespace lumbra::printsrv
