// HttpClient over libcurl's easy interface: one handle, one connection, one request per call.
#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http/basic_credentials.h"

namespace lumbra {
namespace {

namespace e = internet_error;
using SteadyClock = std::chrono::steady_clock;

void EnsureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;

void Append(CurlList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown) {
    list.release();
    list.reset(grown);
  }
}

bool IsHostName(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
           c == ':' || c == '[' || c == ']';
  });
}

// Bytes a URL cannot carry are percent-encoded; everything else goes out as the caller gave it.
std::string EncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (path.empty() || path.front() != '/') out += '/';
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '#') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string BuildUrl(const HttpRequest& request) {
  const auto& host = request.server.host;
  const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
  return std::string(request.server.Secure() ? "https://" : "http://") + (ipv6 ? "[" + host + "]" : host) +
         ":" + std::to_string(request.server.port) + EncodePath(request.path);
}

bool NamesHeader(std::string_view headers, std::string_view name) {
  std::string lower(headers);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t at = 0;
  while ((at = lower.find(name, at)) != std::string::npos) {
    if (at == 0 || lower[at - 1] == '\n') return true;
    at += name.size();
  }
  return false;
}

CurlList BuildHeaders(const HttpRequest& request) {
  CurlList list;
  // An empty value removes a header libcurl would add by itself.
  Append(list, request.accept.empty() ? "Accept:" : "Accept: " + request.accept);
  if (request.reload) {
    Append(list, "Cache-Control: no-cache");
    Append(list, "Pragma: no-cache");
  }
  if (request.method == HttpMethod::Post) {
    Append(list, "Expect:");
    if (!NamesHeader(request.extra_headers, "content-type:")) Append(list, "Content-Type:");
  }
  std::string line;
  for (char c : request.extra_headers + "\n") {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) Append(list, line);
      line.clear();
    } else {
      line += c;
    }
  }
  return list;
}

InternetError MakeError(int code, const std::string& detail) {
  return {code, InternetErrorText(code) + " (" + detail + ")"};
}

std::string Where(const HttpRequest& request) {
  return request.server.host + ":" + std::to_string(request.server.port);
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
  std::string Text() const { return scheme + "://" + host + ":" + port; }
};

// The scheme, host and port of `url`, resolved against `base` when it is relative; nullopt when
// it is no URL.
std::optional<Origin> OriginOf(const char* base, const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || (base && curl_url_set(parsed.get(), CURLUPART_URL, base, 0) != CURLUE_OK) ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  Origin origin;
  const std::pair<CURLUPart, std::string*> parts[] = {
      {CURLUPART_SCHEME, &origin.scheme}, {CURLUPART_HOST, &origin.host}, {CURLUPART_PORT, &origin.port}};
  for (const auto& [part, text] : parts) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    *text = value;
    curl_free(value);
  }
  std::transform(origin.host.begin(), origin.host.end(), origin.host.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return origin;
}

// The statuses libcurl follows a Location for.
bool Followed(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  Transfer(const HttpRequest& request, const StatusHandler& on_status, const ChunkSink& sink, CURL* curl,
           const HttpSettings& settings)
      : request(request), on_status(on_status), sink(sink), curl(curl), settings(settings) {}

  const HttpRequest& request;
  const StatusHandler& on_status;
  const ChunkSink& sink;
  CURL* curl;
  const HttpSettings& settings;

  std::string pending;  // the chunk being filled
  // A 401 to credentials sent at once is not the caller's answer: the request is repeated
  // with negotiation.
  bool hold_back_401 = false;
  // The schemes the last 401 challenge offered.
  long offered_at_401 = 0;
  bool status_reported = false;
  bool stopped_by_caller = false;
  std::uint64_t delivered = 0;

  std::uint64_t uploaded = 0;
  bool source_failed = false;

  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  const SteadyClock::time_point started = SteadyClock::now();
  SteadyClock::time_point last_progress = started;
  bool timed_out = false;
  bool transfer_timed_out = false;
  bool too_large = false;

  // The answer whose header lines are arriving; redirects are judged at its blank line.
  long header_status = 0;
  std::string location;
  std::optional<InternetError> refused;  // a redirect not followed, and why

  // A redirect must not lower the protection, nor carry the body to someone else.
  std::optional<InternetError> JudgeRedirect() const {
    char* current = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
    const auto from = OriginOf(nullptr, current ? current : "");
    const auto to = OriginOf(current, location);
    if (!from || !to) return MakeError(e::kRedirectFailed, "the redirect from " + Where(request) + " names no URL");
    const std::string where = from->Text() + " redirected ";
    if (to->scheme == "http" && (from->scheme == "https" || settings.secure_only)) {
      return MakeError(e::kHttpsToHttpOnRedirect, where + "to plain " + to->Text() + "; not followed");
    }
    // 307 and 308 repeat the request as it was; the others become a GET without a body.
    const bool body_goes_along = (header_status == 307 || header_status == 308) && request.body &&
                                 request.body->Size() > 0;
    if (body_goes_along && *to != *from) {
      return MakeError(e::kRedirectFailed, where + "the request body to " + to->Text() + "; not followed");
    }
    return std::nullopt;
  }

  // False stops the transfer.
  bool Header(std::string_view line) {
    if (StartsWithNoCase(line, "HTTP/")) {
      const auto blank = line.find(' ');
      header_status = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
      location.clear();
    } else if (StartsWithNoCase(line, "Location:")) {
      line.remove_prefix(9);
      const auto first = line.find_first_not_of(" \t");
      const auto last = line.find_last_not_of(" \t\r\n");
      location = first == std::string_view::npos ? "" : std::string(line.substr(first, last - first + 1));
    } else if ((line == "\r\n" || line == "\n") && Followed(header_status) && !location.empty()) {
      refused = JudgeRedirect();
      return !refused;
    }
    return true;
  }

  // False when the body has grown past what the caller may keep in memory.
  bool WithinCap(std::uint64_t more) {
    if (!request.answer_in_memory) return true;
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    const std::uint64_t cap = settings.max_answer_bytes;
    too_large = (announced > 0 && static_cast<std::uint64_t>(announced) > cap) ||
                delivered + pending.size() + more > cap;
    return !too_large;
  }

  bool Deliver(std::string_view chunk) {
    delivered += chunk.size();
    if (sink && !sink(chunk)) {
      stopped_by_caller = true;
      return false;
    }
    return true;
  }

  // False when the caller wants no body.
  bool ReportStatus() {
    if (status_reported) return !stopped_by_caller;
    status_reported = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (hold_back_401 && status == 401) return false;
    if (on_status && !on_status(static_cast<int>(status))) stopped_by_caller = true;
    return !stopped_by_caller;
  }

  bool Accept(std::string_view data) {
    const std::size_t size = std::max<std::size_t>(request.chunk_size, 1);
    if (!pending.empty()) {
      const std::size_t take = std::min(size - pending.size(), data.size());
      pending.append(data.substr(0, take));
      data.remove_prefix(take);
      if (pending.size() < size) return true;
      if (!Deliver(pending)) return false;
      pending.clear();
    }
    while (data.size() >= size) {
      if (!Deliver(data.substr(0, size))) return false;
      data.remove_prefix(size);
    }
    pending.assign(data);
    return true;
  }
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!transfer.ReportStatus() || !transfer.WithinCap(bytes)) return bytes == 0 ? 1 : 0;
  return transfer.Accept({data, bytes}) ? bytes : (bytes == 0 ? 1 : 0);
}

// libcurl reports the schemes a response offers only until the next response begins: they are
// read while the 401's headers arrive.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // libcurl reports the schemes a response offers only until the next response begins: they are
  // read while the 401's headers arrive.
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 401) curl_easy_getinfo(transfer.curl, CURLINFO_HTTPAUTH_AVAIL, &transfer.offered_at_401);
  return transfer.Header({data, bytes}) ? bytes : 0;
}

std::size_t OnUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  BodySource& source = *transfer.request.body;
  const std::uint64_t left = source.Size() - std::min(source.Size(), transfer.uploaded);
  if (left == 0) return 0;
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
  const auto got = source.Read({buffer, wanted});
  // A source that ends early would leave the server waiting for the promised length.
  if (!got || *got == 0 || *got > wanted) {
    transfer.source_failed = true;
    return CURL_READFUNC_ABORT;
  }
  transfer.uploaded += *got;
  return *got;
}


int OnSeek(void* user, curl_off_t offset, int origin) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET || !transfer.request.body->Rewind()) return CURL_SEEKFUNC_CANTSEEK;
  transfer.uploaded = 0;
  return CURL_SEEKFUNC_OK;
}

// libcurl calls this often while bytes move and about once a second while they do not.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = SteadyClock::now();
  if (now - transfer.started >= transfer.settings.transfer_timeout) {
    transfer.transfer_timed_out = true;
    return 1;
  }
  if (down != transfer.last_down || up != transfer.last_up) {
    transfer.last_down = down;
    transfer.last_up = up;
    transfer.last_progress = now;
    return 0;
  }
  if (now - transfer.last_progress >= transfer.settings.no_progress_timeout) {
    transfer.timed_out = true;
    return 1;
  }
  return 0;
}

int CodeFor(CURLcode code, std::string_view detail) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return e::kNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return e::kCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return e::kTimeout;
    case CURLE_SEND_ERROR:
      return e::kConnectionReset;
    case CURLE_RECV_ERROR:
      return detail.find("reset") != std::string_view::npos ? e::kConnectionReset : e::kConnectionAborted;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return e::kConnectionAborted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return e::kSecureChannelError;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return e::kSecurityError;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return e::kInvalidUrl;
    case CURLE_TOO_MANY_REDIRECTS:
      return e::kRedirectFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
      return e::kInvalidServerResponse;
    case CURLE_READ_ERROR:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_ABORTED_BY_CALLBACK:
      return e::kOperationCancelled;
    default:
      return e::kInternalError;
  }
}

// The server challenged with Basic alone, so libcurl answered with Basic credentials, and the
// answer came from the address asked for (libcurl counts the repeat with credentials as a
// redirect, so the redirect count cannot tell).
bool OnlyBasicWasAsked(const Transfer& transfer, const std::string& url) {
  char* effective = nullptr;
  curl_easy_getinfo(transfer.curl, CURLINFO_EFFECTIVE_URL, &effective);
  return transfer.offered_at_401 == static_cast<long>(CURLAUTH_BASIC) && effective && url == effective;
}

InternetError ErrorOf(CURLcode code, const char* buffer, const Transfer& transfer) {
  const std::string where = Where(transfer.request);
  if (transfer.refused) return *transfer.refused;
  if (transfer.transfer_timed_out) {
    return MakeError(e::kTimeout, "the transfer with " + where + " took longer than " +
                                      std::to_string(transfer.settings.transfer_timeout.count()) +
                                      " ms, the longest allowed");
  }
  if (transfer.timed_out) {
    return MakeError(e::kTimeout, "nothing moved to or from " + where + " for " +
                                      std::to_string(transfer.settings.no_progress_timeout.count()) + " ms");
  }
  if (transfer.too_large) {
    return MakeError(e::kOperationCancelled, "the answer from " + where + " is longer than " +
                                                 std::to_string(transfer.settings.max_answer_bytes) +
                                                 " bytes, the most kept in memory");
  }
  if (transfer.source_failed) return MakeError(e::kOperationCancelled, transfer.request.body->ErrorText());
  const std::string detail = buffer[0] != '\0' ? buffer : curl_easy_strerror(code);
  return MakeError(CodeFor(code, detail), detail + ", " + where);
}

}  // namespace

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) {}

std::optional<InternetError> HttpClient::ConnectionProblem(const ServerAddress& server) {
  if (!IsHostName(server.host)) return MakeError(e::kNameNotResolved, "\"" + server.host + "\" is not a server name");
  if (server.port < 1 || server.port > 65535) {
    return MakeError(e::kInvalidUrl, "port " + std::to_string(server.port) + " is out of range");
  }
  return std::nullopt;
}

HttpResponse HttpClient::Send(const HttpRequest& request, const StatusHandler& on_status,
                              const ChunkSink& sink) const {
  const bool credentials = !request.user.empty() || !request.password.empty();
  if (credentials && basic_credentials::Accepted(request.server, request.user, request.password)) {
    BasicAttempt attempt{.sent_at_once = true};
    HttpResponse response = Exchange(request, on_status, sink, attempt);
    if (!attempt.refused) return response;
    basic_credentials::Forget(request.server, request.user);
    if (request.body && !request.body->Rewind()) {
      response.error = MakeError(e::kOperationCancelled, request.body->ErrorText());
      return response;
    }
  }
  BasicAttempt attempt;
  HttpResponse response = Exchange(request, on_status, sink, attempt);
  if (attempt.accepted) basic_credentials::Remember(request.server, request.user, request.password);
  return response;
}

HttpResponse HttpClient::Exchange(const HttpRequest& request, const StatusHandler& on_status, const ChunkSink& sink,
                                  BasicAttempt& attempt) const {
  HttpResponse response;
  if (std::optional<InternetError> problem = ConnectionProblem(request.server)) {
    response.error = std::move(problem);
    return response;
  }
  if (settings_.secure_only && !request.server.Secure()) {
    response.error = MakeError(e::kSecurityError, "plain HTTP to " + Where(request) +
                                                      " is refused: this workstation allows only HTTPS (port 443)");
    return response;
  }
  EnsureCurlInitialised();
  CurlHandle handle(curl_easy_init());
  if (!handle) {
    response.error = MakeError(e::kInternalError, "the HTTP library could not start a request");
    return response;
  }
  CURL* curl = handle.get();
  Transfer transfer(request, on_status, sink, curl, settings_);
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string url = BuildUrl(request);
  CurlList headers = BuildHeaders(request);
  CurlList connect_to;
  for (const auto& entry : settings_.connect_to) Append(connect_to, entry);

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                   request.server.Secure() || settings_.secure_only ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Lumbra");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.site_ca_file.empty()) {
    // CAINFO replaces the default bundle; the system store stays reachable through CAPATH.
    curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.site_ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get());
  if (!request.user.empty() || !request.password.empty()) {
    // A single scheme makes libcurl send it with the first request.
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, attempt.sent_at_once ? CURLAUTH_BASIC : CURLAUTH_ANY);
    transfer.hold_back_401 = attempt.sent_at_once;
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
  }
  if (request.method == HttpMethod::Post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->Size()));
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnUpload);
      curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
      curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeek);
      curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
    } else {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    }
  }

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A redirect not followed leaves no answer the caller could use.
  response.status = transfer.refused ? 0 : static_cast<int>(status);
  if (attempt.sent_at_once && status == 401) {
    attempt.refused = true;
    return response;
  }
  attempt.accepted = !attempt.sent_at_once && (result == CURLE_OK || transfer.status_reported) &&
                     OnlyBasicWasAsked(transfer, url) && status != 401 && status != 407;

  if (result == CURLE_OK) {
    // An empty body calls no write callback; the status still goes to the caller first.
    if (transfer.ReportStatus() && !transfer.pending.empty()) transfer.Deliver(transfer.pending);
  } else if (!(result == CURLE_WRITE_ERROR && transfer.stopped_by_caller)) {
    response.error = ErrorOf(result, error_buffer, transfer);
  }
  response.stopped_by_caller = transfer.stopped_by_caller;
  response.body_bytes = transfer.delivered;
  return response;
}

}  // namespace lumbra
