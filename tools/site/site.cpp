#include "site/site.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "site/datasave_pages.h"
#include "site/employee_photos.h"
#include "site/fault_rules.h"
#include "site/query.h"
#include "site/site_files.h"
#include "site/socket_drop.h"

namespace lumbra::site {
namespace {

namespace fs = std::filesystem;

// What the checks learned about the request being served, for its log line. httplib runs the
// checks, the page and the logger of one request on the same thread.
struct RequestNotes {
  std::uint64_t sequence = 0;
  std::string fault;
  bool dropped = false;
  std::optional<std::uint64_t> cut_after;
  std::uint32_t trickle_ms = 0;
};
thread_local RequestNotes notes;

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

std::string QueryOf(const httplib::Request& request) {
  const auto mark = request.target.find('?');
  return mark == std::string::npos ? "" : request.target.substr(mark + 1);
}

void AnswerText(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain");
}

void AnswerFile(httplib::Response& response, const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (error || !*stream) {
    AnswerText(response, 500, "cannot read " + file.filename().string());
    return;
  }
  response.status = 200;
  // Streamed: a 100 MB file never sits in memory.
  response.set_content_provider(
      static_cast<std::size_t>(size), MediaTypeFor(file),
      [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buffer[64 * 1024];
        stream->seekg(static_cast<std::streamoff>(offset));
        stream->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
        const auto got = stream->gcount();
        return got > 0 && sink.write(buffer, static_cast<std::size_t>(got));
      });
}

struct BodySource {
  httplib::ContentProvider provider;
  std::size_t length;
};

// The response's body as a provider and its length, whether it was set as text or as a provider.
BodySource TakeProvider(httplib::Response& response) {
  if (response.content_provider_) return {response.content_provider_, response.content_length_};
  auto body = std::make_shared<std::string>(std::move(response.body));
  response.body.clear();
  return {[body](std::size_t offset, std::size_t size, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, std::min(size, body->size() - offset));
          },
          body->size()};
}

// Announces the whole body but sends only its first `limit` bytes, then closes.
void CutBody(httplib::Response& response, std::uint64_t limit) {
  const BodySource body = TakeProvider(response);
  const std::string type = response.get_header_value("Content-Type");
  response.set_content_provider(
      body.length, type, [provider = body.provider, limit](std::size_t offset, std::size_t size, httplib::DataSink& sink) {
        if (offset >= limit) return false;
        return provider(offset, static_cast<std::size_t>(std::min<std::uint64_t>(size, limit - offset)), sink);
      });
}

// Sends the body one byte at a time, calling `wait` before each.
void TrickleBody(httplib::Response& response, std::function<void()> wait) {
  const BodySource body = TakeProvider(response);
  const std::string type = response.get_header_value("Content-Type");
  response.set_content_provider(
      body.length, type, [provider = body.provider, wait](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        wait();
        return provider(offset, 1, sink);
      });
}

// A GET that asks for a photo of the records: never a public file, whatever the folders hold.
bool IsDataPage(const httplib::Request& request) {
  if ((request.method != "GET" && request.method != "HEAD") || !EndsWithNoCase(request.path, ".asp")) return false;
  const Query query(QueryOf(request));
  return query.Has("ShowMeTheEmployee") || query.Has("tableid");
}

bool IsBlankPage(const std::string& path) { return EndsWithNoCase(path, "Blank.html"); }

}  // namespace

Site::Site(SiteConfig config)
    : config_(std::move(config)), users_(Users::Load(config_.users_file)), log_(config_.log_file) {
  if (config_.uploads.empty()) config_.uploads = DefaultUploadsFolder();
  SweepInterruptedRequests(config_.uploads);
}

void Site::Install(httplib::Server& server) {
  server.set_payload_max_length(static_cast<std::size_t>(config_.max_body_bytes));
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    notes = {};
    notes.sequence = ++arrivals_;
    const bool admitted = Prepare(request, response);
    const bool handled = !admitted || Answer(request, response);
    if (handled && notes.cut_after) CutBody(response, *notes.cut_after);
    // Only a page trickles: the authentication challenge before it comes at once.
    if (admitted && handled && notes.trickle_ms) TrickleBody(response, [this, ms = notes.trickle_ms] { Wait(ms); });
    return handled ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
  });
  // The line is written before the answer goes out: a client that holds its answer can rely on
  // finding the request in the log.
  server.set_post_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    Log(request, response);
    if (notes.dropped) DropConnection(request.local_port, request.remote_addr, request.remote_port);
    notes = {};
  });
  // Pages of other subsystems: one registration call each, taking (server, context_).
  RegisterDataSavePages(server, context_);
}

// The checks every request passes: fault rules, then authentication. False when they answered.
bool Site::Prepare(const httplib::Request& request, httplib::Response& response) {
  std::optional<FaultRule> fault;
  try {
    fault = FindFault(LoadFaultRules(config_.faults_file), request.method, request.path);
  } catch (const FaultsFileError& error) {
    AnswerText(response, 500, std::string("bad faults file: ") + error.what());
    return false;
  }
  if (fault) {
    notes.fault = fault->path_pattern;
    Wait(fault->delay_ms);
    notes.cut_after = fault->cut_after;
    notes.trickle_ms = fault->trickle_ms;
    if (fault->drop) {
      // The connection is dropped once the request is logged.
      notes.dropped = true;
      AnswerText(response, 500, "dropped");
      return false;
    }
    if (fault->status) {
      AnswerText(response, *fault->status, "status " + std::to_string(*fault->status) + " from a fault rule");
      if (!fault->redirect.empty()) response.set_header("Location", fault->redirect);
      return false;
    }
    if (fault->login_page) {
      response.status = 200;
      response.set_content(LoginPage(fault->login_page_offset), "text/html");
      return false;
    }
  }
  if (users_.Open() || users_.Authenticate(request.get_header_value("Authorization"))) return true;
  if (!IsDataPage(request) && PublicFile(request)) return true;
  // A public path that names nothing is no secret: asking for a login there would only raise
  // the browser's password prompt for a favicon.
  if (IsUnknownPath(request)) {
    AnswerText(response, 404, "not found");
    return false;
  }
  response.set_header("WWW-Authenticate", "Basic realm=\"Lumbra site\"");
  AnswerText(response, 401, "authorization required");
  return false;
}

// A GET or HEAD where a public folder is served that no page of the site answers: no data
// page, no file that may go out. Without public folders every answer stays behind the login,
// as on the servers the components were written for.
bool Site::IsUnknownPath(const httplib::Request& request) const {
  if (request.method != "GET" && request.method != "HEAD") return false;
  const bool public_path = !config_.pages.empty() || (!config_.web.empty() && request.path.starts_with("/web/"));
  if (!public_path) return false;
  if (IsDataPage(request) || IsBlankPage(request.path) || PublicFile(request)) return false;
  const auto file = FindSiteFile(config_.root, request.path);
  return !file || IsPrivateFile(*file);
}

// The site's own GET answers; false leaves the request to the registered pages.
bool Site::Answer(const httplib::Request& request, httplib::Response& response) {
  if (request.method != "GET" && request.method != "HEAD") return false;
  const std::string& path = request.path;
  const Query query(QueryOf(request));
  if (IsDataPage(request) && query.Has("ShowMeTheEmployee")) {
    // A photo received through SendData (laid out as photos/ of the site folder) is the newer one.
    auto photo = FindEmployeePhoto(config_.uploads, query.Value("KeyField"));
    if (!photo) photo = FindEmployeePhoto(config_.root, query.Value("KeyField"));
    if (photo) {
      AnswerFile(response, *photo);
    } else {
      AnswerText(response, 404, "no photo for that employee");
    }
    return true;
  }
  if (IsDataPage(request)) {
    const std::string table = query.Value("tableid");
    const std::string column = query.Value("column");
    const std::string where = query.Value("where");
    auto photo = FindReceivedEmployeePhoto(config_.uploads, table, column, where);
    if (!photo) photo = FindStoredPhoto(config_.root, table, column, where);
    if (photo) {
      AnswerFile(response, *photo);
    } else {
      AnswerText(response, 404, "no stored photo for that record");
    }
    return true;
  }
  if (auto file = PublicFile(request)) {
    AnswerFile(response, *file);
    return true;
  }
  if (auto file = FindSiteFile(config_.root, path); file && !IsPrivateFile(*file)) {
    AnswerFile(response, *file);
    return true;
  }
  if (IsBlankPage(path)) {
    response.status = 200;
    response.set_content("<html><body></body></html>\n", "text/html");
    return true;
  }
  return false;
}

std::optional<fs::path> Site::PublicFile(const httplib::Request& request) const {
  if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
  std::string path = request.path;
  // A folder's address names its index page.
  if (path.ends_with('/')) path += "index.html";
  std::optional<fs::path> file;
  if (!config_.web.empty() && path.starts_with("/web/")) {
    file = FindSiteFile(config_.web, path.substr(5));
  } else if (!config_.pages.empty()) {
    file = FindSiteFile(config_.pages, path);
  }
  // The site's own records stay private wherever they were put.
  if (file && IsPrivateFile(*file)) return std::nullopt;
  return file;
}

// The site's own records and what clients sent it never go out, even when they sit in the site
// folder. datasave/received is where earlier versions stored uploads.
bool Site::IsPrivateFile(const fs::path& file) const {
  std::error_code error;
  for (const auto& own : {config_.users_file, config_.log_file, config_.faults_file, config_.tls_key}) {
    if (!own.empty() && fs::equivalent(file, own, error)) return true;
  }
  return IsInside(file, config_.uploads) || IsInside(file, config_.root / "datasave" / "received");
}

void Site::Wait(std::uint32_t ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!interrupted_ && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Site::Log(const httplib::Request& request, const httplib::Response& response) {
  LogEntry entry;
  // A request httplib refused before the checks ran (a bad request line) still gets its number.
  entry.sequence = notes.sequence != 0 ? notes.sequence : ++arrivals_;
  entry.method = request.method;
  entry.path = request.path;
  entry.query = QueryOf(request);
  entry.user = BasicUser(request.get_header_value("Authorization"));
  entry.status = notes.dropped ? 0 : response.status;
  const std::uint64_t length = response.content_provider_ ? response.content_length_ : response.body.size();
  entry.bytes = notes.dropped ? 0 : std::min(length, notes.cut_after.value_or(length));
  entry.fault = notes.fault;
  log_.Write(entry);
}

}  // namespace lumbra::site
