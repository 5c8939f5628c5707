#include "printer_reason.h"

#include <string_view>

#include "printserver/outside_classes.h"

namespace lumbra::printsrv {
namespace {

struct ReasonWords {
  std::string_view keyword;  // printer-state-reasons keyword without its severity suffix
  std::string_view words;    // after the printer's name
  bool mendable = false;     // the operator's remedy lets the waiting card print
};

// The printer faults an operator can mend, first match wins.
constexpr ReasonWords kPrinterReasons[] = {
    {"media-empty", "is out of cards: load cards", true},
    {"media-needed", "is out of cards: load cards", true},
    {"media-jam", "has a card jammed: clear the jam", true},
    {"door-open", "has a door open: close it", true},
    {"cover-open", "has its cover open: close it", true},
    {"interlock-open", "has a cover open: close it", true},
    {"input-tray-missing", "has no card hopper in place: put it back", true},
    {"output-area-full", "has a full output hopper: empty it", true},
    {"marker-supply-empty", "is out of ribbon: replace the ribbon", true},
    {"toner-empty", "is out of ribbon: replace the ribbon", true},
    {"marker-waste-full", "has a full waste ribbon spool: empty it", true},
    {"offline", "is offline: switch it on and connect it", true},
    {"shutdown", "is switched off: switch it on", true},
    {"timed-out", "does not answer: check its cable or network", true},
    {"connecting-to-device", "is being connected"},
    {"media-low", "is low on cards"},
    {"marker-supply-low", "is low on ribbon"},
    {"toner-low", "is low on ribbon"},
};

std::string_view WithoutSeverity(std::string_view keyword) {
  for (std::string_view suffix : {"-error", "-warning", "-report"}) {
    if (keyword.size() > suffix.size() && keyword.ends_with(suffix)) {
      return keyword.substr(0, keyword.size() - suffix.size());
    }
  }
  return keyword;
}

bool IsError(std::string_view keyword) { return keyword.ends_with("-error"); }

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text.empty() ? "none" : text;
}

const char* PrinterStateName(ipp_pstate_t state) {
  switch (state) {
    case IPP_PSTATE_IDLE: return "idle";
    case IPP_PSTATE_PROCESSING: return "processing";
    case IPP_PSTATE_STOPPED: return "stopped";
  }
  return "unknown";
}

const char* JobStateName(ipp_jstate_t state) {
  switch (state) {
    case IPP_JSTATE_PENDING: return "pending";
    case IPP_JSTATE_HELD: return "held";
    case IPP_JSTATE_PROCESSING: return "processing";
    case IPP_JSTATE_STOPPED: return "stopped";
    case IPP_JSTATE_CANCELED: return "canceled";
    case IPP_JSTATE_ABORTED: return "aborted";
    case IPP_JSTATE_COMPLETED: return "completed";
  }
  return "unknown";
}

std::string PrinterDetails(const PrinterFacts& printer) {
  std::string details = "printer " + printer.name + ": printer-state " + PrinterStateName(printer.state) +
                        "; printer-state-reasons " + Joined(printer.reasons);
  if (!printer.message.empty()) details += "; printer-state-message \"" + printer.message + "\"";
  if (!printer.accepting) details += "; printer-is-accepting-jobs false";
  return details;
}

// The printer's most pressing fault: an error before a warning, a known one before another.
std::string FaultWords(const PrinterFacts& printer) {
  for (const bool errors_only : {true, false}) {
    for (const ReasonWords& known : kPrinterReasons) {
      for (const std::string& reason : printer.reasons) {
        if (errors_only && !IsError(reason)) continue;
        if (WithoutSeverity(reason) == known.keyword) {
          return printer.name + " " + std::string(known.words) +
                 (known.mendable ? std::string(outside::kCardPrintsPromise) : std::string());
        }
      }
    }
  }
  for (const std::string& reason : printer.reasons) {
    if (IsError(reason) && reason != "paused") {
      return printer.name + " reports a fault (" + reason + ")" +
             (printer.message.empty() ? std::string() : ": " + printer.message);
    }
  }
  return "";
}

bool Has(const std::vector<std::string>& words, std::string_view word) {
  for (const std::string& candidate : words) {
    if (candidate == word) return true;
  }
  return false;
}

std::string Paused(const PrinterFacts& printer) {
  return printer.name + " is paused at the print server: resume it (cupsenable " + printer.name + ")" +
         std::string(outside::kCardPrintsPromise);
}

}  // namespace

PlainReason DescribePrinter(const PrinterFacts& printer) {
  PlainReason reason{FaultWords(printer), PrinterDetails(printer)};
  if (reason.text.empty() && printer.state == IPP_PSTATE_STOPPED) reason.text = Paused(printer);
  if (reason.text.empty() && !printer.accepting) {
    reason.text = printer.name + " does not accept jobs at the print server: let it accept them (cupsaccept " +
                  printer.name + ") and print again";
  }
  return reason;
}

PlainReason DescribeJob(const JobFacts& job, const PrinterFacts& printer) {
  PlainReason reason = DescribePrinter(printer);
  reason.details = "job state " + std::string(JobStateName(job.state)) + "; job-state-reasons " +
                   Joined(job.reasons) +
                   (job.printer_message.empty() ? std::string()
                                                : "; job-printer-state-message \"" + job.printer_message + "\"") +
                   "; " + reason.details;
  const std::string said = !job.printer_message.empty() ? job.printer_message : printer.message;
  switch (job.state) {
    case IPP_JSTATE_COMPLETED:
      reason.text = printer.name + " printed the card";
      return reason;
    case IPP_JSTATE_ABORTED:
      reason.text = printer.name + " could not print the card" + (said.empty() ? "" : ": " + said);
      return reason;
    case IPP_JSTATE_CANCELED:
      reason.text = "the job for " + printer.name + " was cancelled at the print server";
      return reason;
    case IPP_JSTATE_HELD:
      if (reason.text.empty()) {
        reason.text = printer.name + " holds the card's job at the print server: release it" +
                      std::string(outside::kCardPrintsPromise);
      }
      return reason;
    case IPP_JSTATE_PENDING:
    case IPP_JSTATE_PROCESSING:
    case IPP_JSTATE_STOPPED:
      break;
  }
  if (!reason.text.empty()) return reason;
  if (Has(job.reasons, "printer-stopped")) {
    reason.text = Paused(printer);
  } else if (job.state == IPP_JSTATE_PROCESSING) {
    reason.text = printer.name + " is printing the card";
  } else {
    reason.text = printer.name + " has the card in its queue";
  }
  return reason;
}

}  // namespace lumbra::printsrv
