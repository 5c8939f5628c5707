#include "cups_client.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "printserver/outside_classes.h"

namespace lumbra::printsrv {
namespace {

constexpr int kConnectMs = 10'000;
constexpr double kReplySeconds = 30.0;

// Called when a reply is late: giving up ends the request with an error instead of a hang.
int GiveUp(http_t*, void*) { return 0; }

// An IPP response, owned; a missing response reads as one without attributes.
class Response {
 public:
  explicit Response(ipp_t* response) : response_(response) {}
  ~Response() { ippDelete(response_); }
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  ipp_attribute_t* Find(const char* name, ipp_tag_t tag) const {
    return response_ == nullptr ? nullptr : ippFindAttribute(response_, name, tag);
  }
  // The first value of a text, name or URI attribute; "" when there is none.
  std::string Text(const char* name) const {
    ipp_attribute_t* attribute = Find(name, IPP_TAG_ZERO);
    const char* value = attribute == nullptr ? nullptr : ippGetString(attribute, 0, nullptr);
    return value == nullptr ? std::string() : std::string(value);
  }
  std::vector<std::string> Keywords(const char* name) const {
    std::vector<std::string> values;
    ipp_attribute_t* attribute = Find(name, IPP_TAG_KEYWORD);
    for (int i = 0; attribute != nullptr && i < ippGetCount(attribute); ++i) {
      if (const char* value = ippGetString(attribute, i, nullptr)) values.emplace_back(value);
    }
    return values;
  }

 private:
  ipp_t* response_;
};

struct DestsRelease {
  int count;
  cups_dest_t* dests;
  ~DestsRelease() { cupsFreeDests(count, dests); }
};

}  // namespace

CupsConnection::CupsConnection(const Registry& registry) {
  // The environment wins, as everywhere in CUPS; the setting serves an agent started without it.
  const char* from_environment = std::getenv("CUPS_SERVER");
  if (from_environment == nullptr || *from_environment == '\0') {
    const auto configured = registry.ReadValue(Hive::LocalMachine, outside::kPrintServerSettingsKey,
                                               outside::kCupsServerValue);
    // libcups keeps the server per thread; nullptr brings back its own default, should the
    // setting have gone since this thread last connected.
    const std::string server = configured ? configured->AsText() : std::string();
    cupsSetServer(server.empty() ? nullptr : server.c_str());
  }
  http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, nullptr);
  if (http_ == nullptr) {
    throw CupsError(std::string("The CUPS server ") + cupsServer() + " cannot be reached: " + cupsLastErrorString());
  }
  httpSetTimeout(http_, kReplySeconds, GiveUp, nullptr);
}

CupsConnection::~CupsConnection() { httpClose(http_); }

void CupsConnection::Fail(const std::string& what) const {
  throw CupsError(what + ": " + cupsLastErrorString());
}

std::vector<std::string> CupsConnection::Destinations() {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(http_, &dests);
  const DestsRelease release{count, dests};
  if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) Fail("CUPS did not list its printers");
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    if (dests[i].instance == nullptr) names.emplace_back(dests[i].name);
  }
  return names;
}

std::string CupsConnection::DefaultDestination() {
  cups_dest_t* dest = cupsGetNamedDest(http_, nullptr, nullptr);
  if (dest == nullptr) return "";
  std::string name = dest->name;
  cupsFreeDests(1, dest);
  return name;
}

void CupsConnection::CheckDestination(const std::string& name) {
  cups_dest_t* dest = cupsGetNamedDest(http_, name.c_str(), nullptr);
  if (dest == nullptr) Fail("The printer \"" + name + "\" is not available");
  cupsFreeDests(1, dest);
}

int CupsConnection::CreateJob(const std::string& destination, const std::string& title,
                              const std::map<std::string, std::string>& options) {
  int count = 0;
  cups_option_t* list = nullptr;
  for (const auto& [name, value] : options) count = cupsAddOption(name.c_str(), value.c_str(), count, &list);
  const int job = cupsCreateJob(http_, destination.c_str(), title.c_str(), count, list);
  cupsFreeOptions(count, list);
  if (job == 0) Fail("CUPS refused the job for \"" + destination + "\"");
  return job;
}

void CupsConnection::SendDocument(const std::string& destination, int job, const std::filesystem::path& pdf) {
  std::ifstream in(pdf, std::ios::binary);
  if (!in) throw CupsError("The card document " + pdf.string() + " cannot be read");
  if (cupsStartDocument(http_, destination.c_str(), job, pdf.filename().c_str(), CUPS_FORMAT_PDF, 1) !=
      HTTP_STATUS_CONTINUE) {
    Fail("CUPS did not take the document of job " + std::to_string(job));
  }
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    if (cupsWriteRequestData(http_, buffer, static_cast<std::size_t>(in.gcount())) != HTTP_STATUS_CONTINUE) {
      cupsFinishDocument(http_, destination.c_str());
      Fail("Sending the document of job " + std::to_string(job) + " to CUPS failed");
    }
  }
  if (cupsFinishDocument(http_, destination.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    Fail("CUPS did not accept the document of job " + std::to_string(job));
  }
}

std::optional<ipp_jstate_t> CupsConnection::JobState(int job) {
  const std::optional<JobFacts> facts = Job(job);
  if (!facts) return std::nullopt;
  return facts->state;
}

std::optional<JobFacts> CupsConnection::Job(int job) {
  static const char* const kWanted[] = {"job-state", "job-state-reasons", "job-printer-state-message",
                                        "job-printer-uri", "time-at-processing"};
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  const Response response(cupsDoRequest(http_, request, "/"));  // takes the request
  const ipp_status_t status = cupsLastError();
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
  ipp_attribute_t* state = response.Find("job-state", IPP_TAG_ENUM);
  if (status > IPP_STATUS_OK_EVENTS_COMPLETE || state == nullptr) {
    Fail("CUPS did not tell the state of job " + std::to_string(job));
  }
  JobFacts facts;
  facts.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
  facts.reasons = response.Keywords("job-state-reasons");
  facts.printer_message = response.Text("job-printer-state-message");
  const std::string printer_uri = response.Text("job-printer-uri");
  facts.printer = printer_uri.substr(printer_uri.rfind('/') + 1);
  // A job that never reached the printer has "no value" here, not an integer.
  facts.reached_printer = response.Find("time-at-processing", IPP_TAG_INTEGER) != nullptr;
  return facts;
}

PrinterFacts CupsConnection::Printer(const std::string& name) {
  static const char* const kWanted[] = {"printer-state", "printer-state-reasons", "printer-state-message",
                                        "printer-is-accepting-jobs"};
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                   name.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  const Response response(cupsDoRequest(http_, request, "/"));
  ipp_attribute_t* state = response.Find("printer-state", IPP_TAG_ENUM);
  if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE || state == nullptr) {
    Fail("CUPS did not tell the state of the printer \"" + name + "\"");
  }
  PrinterFacts facts;
  facts.name = name;
  facts.state = static_cast<ipp_pstate_t>(ippGetInteger(state, 0));
  for (std::string& reason : response.Keywords("printer-state-reasons")) {
    if (reason != "none") facts.reasons.push_back(std::move(reason));
  }
  facts.message = response.Text("printer-state-message");
  if (ipp_attribute_t* accepting = response.Find("printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
    facts.accepting = ippGetBoolean(accepting, 0) != 0;
  }
  return facts;
}

void CupsConnection::CancelJob(const std::string& destination, int job) {
  if (cupsCancelJob2(http_, destination.c_str(), job, 0) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    Fail("CUPS did not cancel job " + std::to_string(job));
  }
}

}  // namespace lumbra::printsrv
