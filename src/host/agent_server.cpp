// The only place that speaks WebSocket and HTTP (Boost.Beast): listening, the opening
// handshake with its checks, and one thread per connection. Every wait has a deadline: each
// connection runs its own I/O context only while it waits, and a read left waiting when a
// deadline passes stays pending for the next wait.
#include "host/agent_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <list>
#include <mutex>
#include <thread>
#include <variant>

#include "host/activity_log.h"
#include "host/machine_settings.h"
#include "host/peer_user.h"
#include "platform/base/text.h"

namespace lumbra {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kPath = "/lumbra";

// What another user's connection hears, whatever it sent: its bytes never reach a parser. It may
// be read by any page (so that a page can tell the operator that the port is taken), and tells
// nothing of the origins the agent allows.
constexpr std::string_view kAnotherUsersAnswer =
    "HTTP/1.1 403 Forbidden\r\n"
    "Server: lumbra-agent\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 45\r\n"
    "Connection: close\r\n"
    "\r\n"
    "not allowed: this agent serves another user\r\n";
// Another user's connections waiting for their answer to be read, at most; beyond, the
// connection is closed without a word.
constexpr std::size_t kMaxAnotherUsersAnswers = 16;
// How long such a connection may take to read the answer and close.
constexpr auto kAnotherUsersLinger = std::chrono::seconds(2);

// Runs the context until `done` is set or the deadline passes.
void RunUntil(asio::io_context& context, const bool& done, Deadline deadline) {
  context.restart();
  context.poll();
  while (!done && !context.stopped() && SteadyClock::now() < deadline) context.run_one_until(deadline);
}

// Another user's connection while it hears its answer; counts itself in `live`.
struct AnotherUsersConnection {
  AnotherUsersConnection(tcp::socket peer, std::size_t& live)
      : socket(std::move(peer)), timer(socket.get_executor()), live(live) {
    ++live;
  }
  ~AnotherUsersConnection() { --live; }
  tcp::socket socket;
  asio::steady_timer timer;
  std::size_t& live;
  std::array<char, 512> dropped;
};

void DropUntilClosed(const std::shared_ptr<AnotherUsersConnection>& answering) {
  answering->socket.async_read_some(asio::buffer(answering->dropped), [answering](ErrorCode error, std::size_t) {
    if (error) {
      answering->timer.cancel();
      return;
    }
    DropUntilClosed(answering);
  });
}

std::string Printable(std::string_view text) {
  std::string result;
  for (const char c : text.substr(0, 200)) result += (c >= 0x20 && c < 0x7F) ? c : '?';
  return result;
}

std::string LogPrefix() { return UtcNow() + " lumbra agent: "; }

}  // namespace

std::string AgentLogLine(std::string_view origin, std::string_view outcome) {
  return LogPrefix() + (origin.empty() ? "(no origin)" : Printable(origin)) + ": " + ForLogLine(outcome);
}

std::string AgentEventLine(std::string_view event) { return LogPrefix() + ForLogLine(event); }

class AgentServer::Impl {
 public:
  Impl(AgentOptions options, const Services& shared, AgentLog log)
      : options_(std::move(options)), shared_(shared), log_(std::move(log)) {
    if (!options_.activity_log.empty()) activity_.emplace(options_.activity_log);
  }
  ~Impl() { Stop(); }

  void Start();
  void Stop();
  std::uint16_t Port() const { return port_; }
  std::size_t Connections() const;

  const AgentOptions& Options() const { return options_; }
  const Services& Shared() const { return shared_; }
  void Log(std::string_view origin, std::string_view outcome) const { log_(AgentLogLine(origin, outcome)); }
  // Adds to the operator's record of what pages did, when one is kept.
  void Record(std::string_view origin, std::string_view event, std::string_view what) {
    if (!activity_) return;
    if (const std::string failure = activity_->Record(origin, event, what); !failure.empty()) Log(origin, failure);
  }

  class Connection;
  // Makes `connection`, done with its handshake, a page, unless max_connections pages are or
  // the connection was closed to make room.
  bool TakePageSlot(Connection& connection);

 private:
  bool Bind(std::uint16_t port);
  void Accept(tcp::acceptor& acceptor);
  // False, with a log line, when another user than the agent's own made the connection.
  bool FromTheAgentsUser(tcp::socket& socket) const;
  // Writes kAnotherUsersAnswer, then reads and drops what the peer sent until it closes or
  // kAnotherUsersLinger passes, so that a reset does not overtake the answer.
  void AnswerAnotherUser(tcp::socket socket);
  // Closes the connection that has waited longest in its handshake, when max_pending wait.
  void MakeRoomForAHandshake();
  void Reap();

  AgentOptions options_;
  const Services& shared_;
  AgentLog log_;
  std::optional<ActivityLog> activity_;
  std::uint16_t port_ = 0;
  std::size_t another_users_answers_ = 0;  // touched by the accept thread alone
  asio::io_context accept_context_;
  std::list<tcp::acceptor> acceptors_;
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Connection>> connections_;
  bool started_ = false;
};

// One page: the handshake, then its session, on a thread of its own.
class AgentServer::Impl::Connection final : public PageChannel {
 public:
  Connection(Impl& server, const tcp::endpoint::protocol_type& protocol, int descriptor)
      : server_(server), ws_(tcp::socket(context_, protocol, descriptor)) {
    thread_ = std::thread([this] {
      // Whatever goes wrong with one page ends that page's connection, never the agent.
      try {
        Serve();
      } catch (const std::exception& failure) {
        server_.Log(origin_, std::string("closed: ") + failure.what());
        Abort();
      }
      stage_ = Stage::Finished;
    });
  }
  ~Connection() override {
    if (thread_.joinable()) thread_.join();
  }

  // Closing: closed in its handshake to make room for a newer one.
  enum class Stage { Handshake, Closing, Page, Finished };
  Stage CurrentStage() const { return stage_; }
  void BecomePage() { stage_ = Stage::Page; }
  void BecomeClosing() { stage_ = Stage::Closing; }
  // Closes the socket from another thread; the connection notices at its next wait.
  void RequestStop() {
    asio::post(context_, [this] {
      ErrorCode ignored;
      beast::get_lowest_layer(ws_).close(ignored);
    });
  }

  bool Send(const std::string& text) override {
    if (!open_) return false;
    bool done = false;
    ErrorCode error;
    ws_.text(true);
    ws_.async_write(asio::buffer(text), [&](ErrorCode e, std::size_t) {
      error = e;
      done = true;
    });
    RunUntil(context_, done, SteadyClock::now() + server_.Options().io_wait);
    if (!done) {
      Abort();  // the page does not read what it is sent
      return false;
    }
    if (error) open_ = false;
    return !error;
  }

  std::optional<std::string> Receive(Deadline deadline) override {
    if (!open_) return std::nullopt;
    if (!reading_) {
      reading_ = true;
      read_done_ = false;
      ws_.async_read(buffer_, [this](ErrorCode e, std::size_t) {
        read_error_ = e;
        read_done_ = true;
      });
    }
    RunUntil(context_, read_done_, deadline);
    if (!read_done_) return std::nullopt;
    reading_ = false;
    if (read_error_) {
      open_ = false;
      if (read_error_ == websocket::error::message_too_big) {
        server_.Log(origin_, "closed: a message over " + std::to_string(server_.Options().max_frame) + " bytes");
      }
      return std::nullopt;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    return text;
  }

  bool Open() const override { return open_; }

 private:
  void Serve();
  // Why the upgrade request is refused: `reason` for the log, `answer` for the page (a refused
  // origin learns no more than "not allowed"), and whether the page may read the answer (an
  // allowed origin's plain request, which lumbra.js makes to learn why its WebSocket failed).
  struct Refusal {
    http::status status = http::status::ok;
    std::string reason;
    std::string answer;
    bool readable = false;
  };
  // An empty reason accepts the request.
  Refusal Check(const http::request<http::string_body>& request, std::optional<OriginGrant>& grant) const;
  void Answer(const http::request<http::string_body>& request, const Refusal& refusal);
  void Close(std::string_view reason);
  void Abort() {
    ErrorCode ignored;
    beast::get_lowest_layer(ws_).close(ignored);
    open_ = false;
    context_.restart();
    context_.run();  // completes what was pending, as aborted
  }

  Impl& server_;
  asio::io_context context_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::string origin_;
  bool open_ = true;
  bool reading_ = false;
  bool read_done_ = false;
  ErrorCode read_error_;
  std::atomic<Stage> stage_ = Stage::Handshake;
  std::thread thread_;
};

void AgentServer::Impl::Connection::Serve() {
  // One deadline for the whole handshake, from the connection's arrival.
  const Deadline handshake_end = SteadyClock::now() + server_.Options().handshake_wait;
  http::request<http::string_body> request;
  bool done = false;
  ErrorCode error;
  http::async_read(ws_.next_layer(), buffer_, request, [&](ErrorCode e, std::size_t) {
    error = e;
    done = true;
  });
  RunUntil(context_, done, handshake_end);
  if (!done || error) {
    if (!done) Abort();
    if (stage_ != Stage::Closing) server_.Log("", "refused: no complete WebSocket handshake request");
    return;
  }
  origin_ = std::string(request[http::field::origin]);
  std::optional<OriginGrant> grant;
  Refusal refusal = Check(request, grant);
  if (refusal.reason.empty() && !server_.TakePageSlot(*this)) {
    if (stage_ == Stage::Closing) return Abort();
    refusal.status = http::status::service_unavailable;
    refusal.reason = refusal.answer =
        std::to_string(server_.Options().max_connections) + " pages are connected, the most the agent serves";
  }
  if (!refusal.reason.empty()) {
    // Logged first, so that the log holds the refusal by the time the page learns of it.
    server_.Log(origin_, "refused " + std::to_string(static_cast<int>(refusal.status)) + ": " + refusal.reason);
    Answer(request, refusal);
    return;
  }
  buffer_.consume(buffer_.size());
  ws_.read_message_max(server_.Options().max_frame);
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "lumbra-agent"); }));
  done = false;
  ws_.async_accept(request, [&](ErrorCode e) {
    error = e;
    done = true;
  });
  RunUntil(context_, done, handshake_end);
  if (!done || error) {
    if (!done) Abort();
    server_.Log(origin_, "refused: the WebSocket handshake failed");
    return;
  }
  server_.Log(origin_, grant->unsafe ? "accepted, with classes not safe for scripting" : "accepted");
  server_.Record(grant->origin, "connected", "");
  PageSession::End end;
  {
    const PageActivityListener record = [this, &grant](PageActivity activity, const std::string& what) {
      server_.Record(grant->origin, ActivityName(activity), what);
    };
    const ScopedPageActivityListener recording(&record);
    PageSession session(server_.Shared(), *this, grant->origin, grant->unsafe, server_.Options().page, grant->folders);
    end = session.Serve(server_.Options().idle);
  }
  server_.Record(grant->origin, "closed", end == PageSession::End::Idle ? "idle" : "");
  if (end == PageSession::End::Idle) {
    server_.Log(origin_, "closed: idle for " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(server_.Options().idle).count()) +
                             " s");
    Close("idle");
  } else {
    Close("");
  }
}

AgentServer::Impl::Connection::Refusal AgentServer::Impl::Connection::Check(
    const http::request<http::string_body>& request, std::optional<OriginGrant>& grant) const {
  const auto refuse = [](http::status status, std::string reason) { return Refusal{status, reason, reason}; };
  if (!origin_.empty()) {
    try {
      std::optional<MachineSettings> machine;
      if (!server_.Options().machine_settings.empty()) machine = ReadMachineSettings(server_.Options().machine_settings);
      if (std::optional<SourcedGrant> sourced = EffectiveGrant(server_.Shared().registry, machine ? &*machine : nullptr, origin_)) {
        grant = std::move(sourced->grant);
      }
    } catch (const std::exception& failure) {
      return {http::status::internal_server_error,
              std::string("the list of allowed origins cannot be read: ") + failure.what(),
              "the agent cannot read its list of allowed origins"};
    }
  }
  if (!websocket::is_upgrade(request)) {
    Refusal refusal = refuse(http::status::upgrade_required,
                             "this is the Lumbra agent; pages connect with a WebSocket to ws://127.0.0.1:" +
                                 std::to_string(server_.Port()) + kPath);
    if (grant) {
      refusal.answer = "{\"agent\":\"lumbra\",\"allowed\":true,\"unsafe\":" + std::string(grant->unsafe ? "true" : "false") +
                       ",\"pages\":" + std::to_string(server_.Options().max_connections) + "}";
      refusal.readable = true;
    }
    return refusal;
  }
  if (request.target() != kPath) return refuse(http::status::not_found, "the agent serves " + std::string(kPath) + " only");
  const std::string host(request[http::field::host]);
  if (!IsLoopbackHost(host, server_.Port())) {
    return refuse(http::status::forbidden, "Host \"" + Printable(host) + "\" is not this machine's loopback address with port " +
                                               std::to_string(server_.Port()));
  }
  if (origin_.empty()) return refuse(http::status::forbidden, "the handshake names no Origin");
  if (!grant) {
    // The page hears only "not allowed"; the log and the operator's terminal get the command
    // that grants what the issuance page needs (its login creates Quorra.DataSave).
    const std::string origin = Printable(origin_);
    return {http::status::forbidden,
            "origin " + origin + " is not allowed; an administrator allows it with `lumbra setup " + origin +
                "` (the grant the issuance workflow needs), or `lumbra agent allow " + origin +
                "` for a page that creates only classes safe for scripting",
            "not allowed"};
  }
  return {};
}

void AgentServer::Impl::Connection::Answer(const http::request<http::string_body>& request, const Refusal& refusal) {
  http::response<http::string_body> response(refusal.status, request.version());
  response.set(http::field::server, "lumbra-agent");
  if (refusal.readable) {
    response.set(http::field::access_control_allow_origin, origin_);
    response.set(http::field::vary, "Origin");
    response.set(http::field::content_type, "application/json");
    response.body() = refusal.answer;
  } else {
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = refusal.answer + "\n";
  }
  response.keep_alive(false);
  response.prepare_payload();
  bool done = false;
  http::async_write(ws_.next_layer(), response, [&](ErrorCode, std::size_t) { done = true; });
  RunUntil(context_, done, SteadyClock::now() + server_.Options().io_wait);
  Abort();
}

void AgentServer::Impl::Connection::Close(std::string_view reason) {
  if (open_) {
    bool done = false;
    ws_.async_close(websocket::close_reason(websocket::close_code::normal, beast::string_view(reason.data(), reason.size())), [&](ErrorCode) { done = true; });
    RunUntil(context_, done, SteadyClock::now() + server_.Options().io_wait);
  }
  Abort();
}

bool AgentServer::Impl::Bind(std::uint16_t port) {
  const tcp::endpoint endpoints[] = {{asio::ip::make_address("127.0.0.1"), port}, {asio::ip::make_address("::1"), port}};
  acceptors_.clear();
  for (const tcp::endpoint& wanted : endpoints) {
    tcp::endpoint endpoint = wanted;
    if (!acceptors_.empty()) endpoint.port(acceptors_.front().local_endpoint().port());
    tcp::acceptor& acceptor = acceptors_.emplace_back(accept_context_);
    ErrorCode error;
    // Close-on-exec from the start: a program a page has us start must not keep our port.
    const int descriptor = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
      error.assign(errno, boost::system::system_category());
    } else {
      acceptor.assign(endpoint.protocol(), descriptor, error);
      if (error) ::close(descriptor);
      // A connection gone between readiness and accept4 must not block the accepting thread.
      if (!error) acceptor.non_blocking(true, error);
    }
    // SO_REUSEADDR only lets a restarted agent bind past old connections; unlike
    // SO_REUSEPORT it never lets two listeners share the port.
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) continue;
    acceptors_.pop_back();
    if (endpoint.address().is_v6() &&
        (error == asio::error::address_family_not_supported || error == boost::system::errc::address_not_available)) {
      Log("", "::1 is not available; listening on 127.0.0.1 only");
      continue;
    }
    if (error == asio::error::address_in_use) {
      if (port == 0) return false;  // another free port is tried
      throw AgentError("port " + std::to_string(port) + " is in use");
    }
    throw AgentError("cannot listen on " + endpoint.address().to_string() + " port " +
                     std::to_string(endpoint.port()) + ": " + error.message());
  }
  port_ = acceptors_.front().local_endpoint().port();
  return true;
}

void AgentServer::Impl::Start() {
  if (started_) return;
  bool bound = false;
  for (int attempt = 0; !bound && attempt < 20; ++attempt) bound = Bind(options_.port);
  if (!bound) throw AgentError("no free port for both 127.0.0.1 and ::1");
  for (tcp::acceptor& acceptor : acceptors_) Accept(acceptor);
  started_ = true;
  accept_thread_ = std::thread([this] { accept_context_.run(); });
}

void AgentServer::Impl::Accept(tcp::acceptor& acceptor) {
  // accept4 rather than the acceptor's own accept, so that the connection is close-on-exec
  // from its first moment (a program started meanwhile by another page's thread keeps nothing).
  acceptor.async_wait(tcp::acceptor::wait_read, [this, &acceptor](ErrorCode error) {
    if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
    const int descriptor = error ? -1 : ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor >= 0) {
      tcp::socket socket(accept_context_, acceptor.local_endpoint().protocol(), descriptor);
      // Another user's connection gets one fixed answer, nothing of it is read, and it costs
      // no thread.
      if (FromTheAgentsUser(socket)) {
        Reap();
        MakeRoomForAHandshake();
        const auto protocol = socket.local_endpoint().protocol();
        const int released = socket.release();
        std::lock_guard lock(mutex_);
        connections_.push_back(std::make_shared<Connection>(*this, protocol, released));
      } else {
        AnswerAnotherUser(std::move(socket));
      }
    }
    Accept(acceptor);
  });
}

bool AgentServer::Impl::FromTheAgentsUser(tcp::socket& socket) const {
  const uid_t own = geteuid();
  const std::variant<uid_t, std::string> peer = PeerUid(socket.native_handle());
  if (const auto* failure = std::get_if<std::string>(&peer)) {
    Log("", "refused: the connecting user cannot be learnt, so the connection is closed (" + *failure + ")");
    return false;
  }
  const uid_t uid = std::get<uid_t>(peer);
  if (uid == own) return true;
  Log("", "refused: the connection comes from uid " + std::to_string(uid) + ", not the agent's user (uid " +
              std::to_string(own) + ")");
  return false;
}

void AgentServer::Impl::AnswerAnotherUser(tcp::socket socket) {
  if (another_users_answers_ >= kMaxAnotherUsersAnswers) {
    ErrorCode ignored;
    socket.close(ignored);
    return;
  }
  auto answering = std::make_shared<AnotherUsersConnection>(std::move(socket), another_users_answers_);
  answering->timer.expires_after(kAnotherUsersLinger);
  answering->timer.async_wait([answering](ErrorCode error) {
    ErrorCode ignored;
    if (!error) answering->socket.close(ignored);
  });
  asio::async_write(answering->socket, asio::buffer(kAnotherUsersAnswer), [answering](ErrorCode error, std::size_t) {
    if (error) {
      answering->timer.cancel();
      return;
    }
    ErrorCode ignored;
    answering->socket.shutdown(tcp::socket::shutdown_send, ignored);
    DropUntilClosed(answering);
  });
}

// Connections arrive in order, so the first one still in its handshake has waited longest. A
// silent connection thus cannot keep a newer one, a page's, from its handshake.
void AgentServer::Impl::MakeRoomForAHandshake() {
  std::lock_guard lock(mutex_);
  std::size_t pending = 0;
  for (const auto& connection : connections_) pending += connection->CurrentStage() == Connection::Stage::Handshake ? 1 : 0;
  if (pending < options_.max_pending) return;
  for (const auto& connection : connections_) {
    if (connection->CurrentStage() != Connection::Stage::Handshake) continue;
    connection->BecomeClosing();
    connection->RequestStop();
    Log("", "closed: " + std::to_string(options_.max_pending) +
                " connections are in their handshake, the most the agent takes; the one waiting longest makes room");
    return;
  }
}

bool AgentServer::Impl::TakePageSlot(Connection& connection) {
  std::lock_guard lock(mutex_);
  std::size_t pages = 0;
  for (const auto& other : connections_) pages += other->CurrentStage() == Connection::Stage::Page ? 1 : 0;
  if (pages >= options_.max_connections || connection.CurrentStage() == Connection::Stage::Closing) return false;
  connection.BecomePage();
  return true;
}

void AgentServer::Impl::Reap() {
  std::list<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->CurrentStage() == Connection::Stage::Finished) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  finished.clear();  // joins their threads
}

std::size_t AgentServer::Impl::Connections() const {
  std::lock_guard lock(mutex_);
  std::size_t live = 0;
  for (const auto& connection : connections_) live += connection->CurrentStage() == Connection::Stage::Finished ? 0 : 1;
  return live;
}

void AgentServer::Impl::Stop() {
  if (!started_) return;
  started_ = false;
  asio::post(accept_context_, [this] {
    for (tcp::acceptor& acceptor : acceptors_) {
      ErrorCode ignored;
      acceptor.close(ignored);
    }
  });
  accept_thread_.join();
  std::list<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (const auto& connection : connections) connection->RequestStop();
  connections.clear();
}

AgentServer::AgentServer(AgentOptions options, const Services& shared, AgentLog log)
    : impl_(std::make_unique<Impl>(std::move(options), shared, std::move(log))) {}
AgentServer::~AgentServer() = default;
void AgentServer::Start() { impl_->Start(); }
std::uint16_t AgentServer::Port() const { return impl_->Port(); }
void AgentServer::Stop() { impl_->Stop(); }
std::size_t AgentServer::Connections() const { return impl_->Connections(); }

}  // namespace lumbra
