#pragma once
// The print server's one way to CUPS: a connection to the server libcups is pointed at
// (CUPS_SERVER, else the print server's CupsServer setting, else client.conf or the local
// default), with bounded waits. Every failure is a
// CupsError whose message is CUPS's own text.
#include <cups/cups.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/registry.h"

namespace lumbra::printsrv {

class CupsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What CUPS tells of a job: its state and why, and the printer it went to.
struct JobFacts {
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::vector<std::string> reasons;  // job-state-reasons
  std::string printer_message;       // job-printer-state-message
  std::string printer;               // the destination's name
  bool reached_printer = false;      // it has been processing (time-at-processing is set)
};

// What CUPS tells of a printer (a queue).
struct PrinterFacts {
  std::string name;
  ipp_pstate_t state = IPP_PSTATE_IDLE;
  std::vector<std::string> reasons;  // printer-state-reasons, "none" left out
  std::string message;               // printer-state-message
  bool accepting = true;             // printer-is-accepting-jobs
};

class CupsConnection {
 public:
  explicit CupsConnection(const Registry& registry);  // throws CupsError when the server cannot be reached
  ~CupsConnection();
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;

  std::vector<std::string> Destinations();
  // CUPS's default destination, honouring lpoptions and PRINTER; "" when there is none.
  std::string DefaultDestination();
  // Throws CupsError with CUPS's text when `name` is no destination.
  void CheckDestination(const std::string& name);

  // A job that waits for its document; returns CUPS's job id.
  int CreateJob(const std::string& destination, const std::string& title,
                const std::map<std::string, std::string>& options);
  void SendDocument(const std::string& destination, int job, const std::filesystem::path& pdf);
  // nullopt when CUPS knows no such job.
  std::optional<ipp_jstate_t> JobState(int job);
  std::optional<JobFacts> Job(int job);
  PrinterFacts Printer(const std::string& name);
  void CancelJob(const std::string& destination, int job);

 private:
  [[noreturn]] void Fail(const std::string& what) const;

  http_t* http_ = nullptr;
};

}  // namespace lumbra::printsrv
