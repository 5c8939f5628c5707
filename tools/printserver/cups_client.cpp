#include "cups_client.h"

#include <fstream>

namespace lumbra::printsrv {
namespace {

constexpr int kConnectMs = 10'000;
constexpr double kReplySeconds = 30.0;

// Called when a reply is late: giving up ends the request with an error instead of a hang.
int GiveUp(http_t*, void*) { return 0; }

struct DestsRelease {
  int count;
  cups_dest_t* dests;
  ~DestsRelease() { cupsFreeDests(count, dests); }
};

}  // namespace

CupsConnection::CupsConnection() {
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
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
  ipp_t* response = cupsDoRequest(http_, request, "/");  // takes the request
  const ipp_status_t status = cupsLastError();
  std::optional<ipp_jstate_t> state;
  if (response != nullptr) {
    if (ipp_attribute_t* attribute = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
      state = static_cast<ipp_jstate_t>(ippGetInteger(attribute, 0));
    }
    ippDelete(response);
  }
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
  if (status > IPP_STATUS_OK_EVENTS_COMPLETE || !state) Fail("CUPS did not tell the state of job " + std::to_string(job));
  return state;
}

void CupsConnection::CancelJob(const std::string& destination, int job) {
  if (cupsCancelJob2(http_, destination.c_str(), job, 0) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    Fail("CUPS did not cancel job " + std::to_string(job));
  }
}

}  // namespace lumbra::printsrv
