// The agent as a browser meets it: Beast's WebSocket client against the service, in-process.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "agent_server_fixture.h"
#include "host/activity_log.h"

namespace lumbra::testing {
namespace {

// A 24-bit BMP of noisy colours, which JPEG cannot make small without shrinking it.
void WriteNoisyBmp(const std::filesystem::path& path, int width, int height) {
  // Each row of 24-bit pixels is padded to a multiple of 4 bytes: a width of 320 gives 960 bytes,
  // already aligned, while a width of 5 gives 15 bytes, rounded to (15 + 3) / 4 * 4 = 16.
  const int row = (width * 3 + 3) / 4 * 4;
  // The 54 bytes are the 14-byte file header plus the 40-byte info header, before the padded rows;
  // for 320 x 240 the file is 54 + 960 * 240 = 230454 bytes.
  const std::uint32_t size = 54 + static_cast<std::uint32_t>(row * height);
  std::string bytes(size, '\0');
  // BMP header fields are little-endian, so the lowest byte of value goes to offset at and each
  // following byte to the next offset, for count bytes.
  auto put = [&](std::size_t at, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  // Total file size at offset 2, pixel data offset at 10, info header size at 14, width and height
  // at 18 and 22, one plane at 26 and 24 bits per pixel at 28; the compression field and all later
  // fields stay zero, which means uncompressed.
  put(2, size, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<std::uint32_t>(width), 4);
  put(22, static_cast<std::uint32_t>(height), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  // A linear congruential generator with a fixed seed, wrapping modulo 2^32 through uint32
  // arithmetic, so every run writes the same picture.
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) {
      seed = seed * 1664525 + 1013904223;
      // The top byte halved gives 0..127 of noise, and (x + y) % 128 adds 0..127 of gradient, so a
      // pixel byte is at most 254 and never wraps; the padding bytes past width * 3 are never
      // written and stay zero.
      bytes[54 + static_cast<std::size_t>(y * row + x)] = static_cast<char>((seed >> 24) / 2 + (x + y) % 128);
    }
  }
  // The drive directory may not exist yet in a fresh temporary root.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Tamsel.DownSize is not safe for scripting, so the origin is allowed with the unsafe grant before
// the page connects.
TEST_F(AgentServerTest, APageDownsizesAPictureWithTamsel) {
  Start();
  Allow(kOrigin, true);
  WriteNoisyBmp(temp.root.DriveDir('c') / "capture" / "photo.bmp", 320, 240);
  TestPage page;
  ASSERT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  const Json created = page.Call("create", {{"progid", "Tamsel.DownSize"}});
  const std::string object = created["result"]["object"];
  page.Call("call", {{"object", object}, {"name", "ShowErrors"}, {"args", {0}}});
  // The picture is named in the workstation's drive syntax, which maps C: to DriveDir('c'); 12000
  // is the byte limit that the file size check below holds the JPEG to.
  const Json done = page.Call(
      "call", {{"object", object}, {"name", "DownSize"}, {"args", {"C:\\capture\\photo.bmp", 12000, 10, 2, 10}}});
  EXPECT_EQ(done["result"], 1) << done;
  // The JPEG is written next to the source under an uppercase name with a .JPG extension.
  const auto jpeg = temp.root.DriveDir('c') / "capture" / "PHOTO.JPG";
  ASSERT_TRUE(std::filesystem::exists(jpeg));
  EXPECT_LE(std::filesystem::file_size(jpeg), 12000u);
  // A source that does not exist comes back as a JSON-RPC error carrying the component's own code,
  // not as a result.
  const Json missing = page.Call("call", {{"object", object}, {"name", "DownSize"}, {"args", {"C:\\none.bmp", 1, 1, 2, 1}}});
  EXPECT_EQ(missing["error"]["code"], -9998) << missing;
}

// A sample control created on a connected page, its call of Ask(text) sent as request
// `call_id` and waiting for the page's answer, and the question the page was sent for it.
struct OpenQuestion {
  std::string object;
  Json question;
};
// Send is used instead of Call because Ask does not reply until the page answers it, so the next
// message to arrive is the agent's own request to the page.
OpenQuestion AskOnPage(TestPage& page, int call_id, const std::string& text) {
  OpenQuestion open;
  // A safe control, so any allowed origin may create it without the unsafe grant.
  open.object = page.Call("create", {{"progid", kSampleControlProgId}})["result"]["object"];
  page.Send({{"jsonrpc", "2.0"}, {"id", call_id}, {"method", "call"},
             {"params", {{"object", open.object}, {"name", "Ask"}, {"args", {text}}}}});
  // An empty Json stands for a question that never arrived, so the caller's checks fail instead of
  // the read throwing.
  open.question = page.ReadRequestOrReply().value_or(Json());
  return open;
}

TEST_F(AgentServerTest, TheTestPageAnswersAMessageBox) {
  Start();
  Allow(kOrigin);
  TestPage page;
  ASSERT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  const Json question = AskOnPage(page, 7, "Print 3 cards?").question;
  ASSERT_EQ(question["method"], "ui.message") << question;
  EXPECT_EQ(question["params"]["text"], "Print 3 cards?");
  // The answer reuses the id of the agent's request, which is how the agent matches it to the
  // waiting Ask.
  page.Send({{"jsonrpc", "2.0"}, {"id", question["id"]}, {"result", "yes"}});
  const Json reply = page.ReadRequestOrReply().value_or(Json());
  // Only after the answer does request 7 get its reply, and "yes" becomes true.
  EXPECT_EQ(reply["id"], 7);
  EXPECT_EQ(reply["result"], true);
}

// Each refused case must give its status and a body holding its reason, and each one writes one
// log line.
TEST_F(AgentServerTest, RefusesOtherOriginsHostsAndPaths) {
  Start();
  Allow(kOrigin);
  const std::string port = std::to_string(server_->Port());
  struct Case {
    std::string origin, host, path;
    int status;
    std::string reason;
  };
  const Case cases[] = {
      {"", "", "/lumbra", 403, "names no Origin"},
      {"https://evil.example", "", "/lumbra", 403, "not allowed"},
      {"http://cards.example", "", "/lumbra", 403, "not allowed"},  // another scheme is another origin
      {kOrigin, "evil.example:" + port, "/lumbra", 403, "loopback"},  // DNS rebinding
      {kOrigin, "127.0.0.1:1", "/lumbra", 403, "loopback"},
      {kOrigin, "", "/other", 404, "/lumbra only"},
  };
  // A fresh page per case, so that one refused handshake cannot affect the next.
  for (const Case& test : cases) {
    TestPage page;
    EXPECT_EQ(page.Connect(server_->Port(), test.origin, test.host, test.path), test.status) << test.origin << test.host;
    EXPECT_NE(page.Response().body().find(test.reason), std::string::npos) << page.Response().body();
    // A refused origin learns nothing of the list.
    if (test.reason == "not allowed") {
      EXPECT_EQ(page.Response().body(), "not allowed\n");
    }
  }
  TestPage page;
  // Scheme and host of the origin are compared without regard to case, and a localhost Host with
  // the agent's port counts as loopback.
  EXPECT_EQ(page.Connect(server_->Port(), "HTTPS://Cards.Example", "localhost:" + port), 101);
  // Call waits for a reply, so by the time it returns the log holds the accepted handshake's line.
  page.Call("nothing", Json::object());  // the handshake's log line is written before any reply
  const std::vector<std::string> log = Log();
  // One line for each of the six refusals plus one for the accepted page; log[1] is the second
  // case, the origin that is not allowed.
  ASSERT_EQ(log.size(), std::size(cases) + 1);
  EXPECT_NE(log[1].find("https://evil.example: refused 403: origin https://evil.example is not allowed"), std::string::npos)
      << log[1];
  EXPECT_NE(log.back().find("HTTPS://Cards.Example: accepted"), std::string::npos) << log.back();
}

// Only kOrigin is allowed without the unsafe grant; admin.example has the grant.
TEST_F(AgentServerTest, AClassNotSafeForScriptingNeedsTheOriginsGrant) {
  Start();
  Allow(kOrigin);
  Allow("https://admin.example", true);
  TestPage plain, granted;
  ASSERT_EQ(plain.Connect(server_->Port(), kOrigin), 101);
  ASSERT_EQ(granted.Connect(server_->Port(), "https://admin.example"), 101);
  const Json refused = plain.Call("create", {{"progid", "Quorra.DataSave"}});
  // Quorra is not registered here: a class that does not exist is told as such.
  EXPECT_EQ(refused["error"]["code"], REGDB_E_CLASSNOTREG);
  const Json sample = plain.Call("create", {{"progid", "LumbraTest.Sample.1"}});
  // The refusal names the class in error.data.source, so the page can tell which creation was
  // denied.
  EXPECT_EQ(sample["error"]["code"], E_ACCESSDENIED);
  EXPECT_EQ(sample["error"]["data"]["source"], "LumbraTest.Sample.1");
  // The same unsafe class succeeds for the origin that holds the grant.
  EXPECT_TRUE(granted.Call("create", {{"progid", "LumbraTest.Sample.1"}})["result"].contains("object"));
  // A class registered as safe for scripting needs no grant.
  EXPECT_TRUE(plain.Call("create", {{"progid", kSampleControlProgId}})["result"].contains("object"));
}

// The page leaves while its Ask is still waiting for an answer.
TEST_F(AgentServerTest, APageGoneInTheMiddleOfAQuestionReleasesItsObjects) {
  Start();
  Allow(kOrigin);
  TestPage page;
  ASSERT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  ASSERT_EQ(AskOnPage(page, 2, "Still there?").question["method"], "ui.message");
  // S_FALSE from the module's DllCanUnloadNow means an object of the test module is still alive.
  EXPECT_EQ(SampleObjectsGone(), S_FALSE);
  // AllPagesGone is checked first because objects can only be released once the agent has ended
  // the connection.
  page.Drop();
  EXPECT_TRUE(AllPagesGone());
  EXPECT_EQ(SampleObjectsGone(), S_OK);
}

// Stop must end the waiting Ask as if it were cancelled, so that the page's thread can finish and
// release its control.
TEST_F(AgentServerTest, StoppingEndsAQuestionAsCancelAndClosesThePage) {
  Start();
  Allow(kOrigin);
  TestPage page;
  ASSERT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  ASSERT_EQ(AskOnPage(page, 2, "Print?").question["method"], "ui.message");
  server_->Stop();  // returns once the page's thread has ended
  EXPECT_EQ(server_->Connections(), 0u);
  EXPECT_EQ(SampleObjectsGone(), S_OK);
  // The page reads nothing more because its connection was closed.
  EXPECT_FALSE(page.ReadRequestOrReply());
}

// Both pages connect before either asks anything, so both are live while the first one's call
// waits.
TEST_F(AgentServerTest, TwoPagesWorkAtOnceEachInItsOwnApartment) {
  Start();
  Allow(kOrigin);
  TestPage first, second;
  ASSERT_EQ(first.Connect(server_->Port(), kOrigin), 101);
  ASSERT_EQ(second.Connect(server_->Port(), kOrigin), 101);
  // An object before the question's, so that the first page's handle is one the second page
  // never gets.
  first.Call("create", {{"progid", kSampleControlProgId}});
  const auto [mine, question] = AskOnPage(first, 9, "Wait for me?");
  ASSERT_EQ(question["method"], "ui.message");

  // While the first page's call waits for its answer, the second page is served.
  const std::string theirs = second.Call("create", {{"progid", kSampleControlProgId}})["result"]["object"];
  // Set and get on the second page succeed while the first page's call still waits, which shows
  // the two pages are not served in turn.
  second.Call("set", {{"object", theirs}, {"name", "Name"}, {"value", "second"}});
  EXPECT_EQ(second.Call("get", {{"object", theirs}, {"name", "Name"}})["result"], "second");
  // Handles belong to their page.
  ASSERT_NE(mine, theirs);
  Json foreign = second.Call("get", {{"object", mine}, {"name", "Name"}});
  // A handle used by a page that does not own it is reported as invalid params, not as another
  // page's object.
  EXPECT_EQ(foreign["error"]["code"], kInvalidParams) << foreign;
  first.Send({{"jsonrpc", "2.0"}, {"id", question["id"]}, {"result", "no"}});
  // Answering "no" ends the first page's Ask with false.
  EXPECT_EQ(first.ReadRequestOrReply().value_or(Json())["result"], false);
  // The first page's object still has an empty Name: the second page's set reached only its own
  // object.
  EXPECT_EQ(first.Call("get", {{"object", mine}, {"name", "Name"}})["result"], "");
}

// Small limits make both limits reachable within the test: a 4096-byte frame and two pages.
TEST_F(AgentServerTest, KeepsItsLimits) {
  AgentOptions options;
  options.max_frame = 4096;
  options.max_connections = 2;
  Start(options);
  Allow(kOrigin);

  TestPage big;
  ASSERT_EQ(big.Connect(server_->Port(), kOrigin), 101);
  // The progid alone is 5000 bytes, so this text frame exceeds max_frame.
  big.SendText(R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":")" + std::string(5000, 'x') + "\"}}");
  EXPECT_FALSE(big.Read());
  // The agent does not reply to the oversized frame; it closes the connection with the WebSocket
  // too_big code.
  EXPECT_EQ(big.CloseReason().code, websocket::close_code::too_big);

  TestPage one, two, three;
  // The closed page has to leave the count first, or it would still take one of the two places.
  ASSERT_TRUE(AllPagesGone());
  ASSERT_EQ(one.Connect(server_->Port(), kOrigin), 101);
  ASSERT_EQ(two.Connect(server_->Port(), kOrigin), 101);
  // The two pages stay connected (the idle limit is ten minutes) while the third is refused.
  EXPECT_EQ(three.Connect(server_->Port(), kOrigin), 503);
  one.Drop();
  two.Drop();
  EXPECT_TRUE(AllPagesGone());

  // The log names the frame limit and the page limit in the lines that record these closings.
  const std::vector<std::string> log = Log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("closed: a message over 4096 bytes") != std::string::npos;
  }));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("refused 503: 2 pages are connected") != std::string::npos;
  }));
}

// A connection that says nothing: connected, then silent, until closed.
class SilentConnection {
 public:
  // The connect blocks until TCP is up; no bytes are ever sent, so the agent sees a handshake that
  // never completes.
  explicit SilentConnection(std::uint16_t port) { socket_.connect({asio::ip::make_address("127.0.0.1"), port}); }
  // True when the agent closes the connection within the bound, without a word.
  bool ClosedByTheAgent() {
    char byte = 0;
    beast::error_code error;
    bool done = false;
    socket_.async_read_some(asio::buffer(&byte, 1), [&](beast::error_code e, std::size_t) {
      error = e;
      done = true;
    });
    context_.run_for(kBound);
    // eof means the agent closed the connection with no bytes sent. A byte sent, another error, or
    // no end within the bound all give false.
    return done && error == asio::error::eof;
  }
  void Close() { socket_.close(); }

 private:
  asio::io_context context_;
  tcp::socket socket_{context_};
};

// True when any log line contains part as a substring.
bool Logged(const std::vector<std::string>& log, const std::string& part) {
  return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Sixteen connections that never finish their handshake should not count against max_connections,
// which only counts pages.
TEST_F(AgentServerTest, ConnectionsInTheirHandshakeTakeNoPagesPlace) {
  AgentOptions options;
  options.max_connections = 2;
  Start(options);
  Allow(kOrigin);
  std::vector<std::unique_ptr<SilentConnection>> silent;
  for (int i = 0; i < 16; ++i) silent.push_back(std::make_unique<SilentConnection>(server_->Port()));
  TestPage one, two, three;
  EXPECT_EQ(one.Connect(server_->Port(), kOrigin), 101);
  EXPECT_EQ(two.Connect(server_->Port(), kOrigin), 101);
  // The third page still gets 503, and the body names the count of connected pages.
  EXPECT_EQ(three.Connect(server_->Port(), kOrigin), 503);  // the pages' own limit still holds
  EXPECT_NE(three.Response().body().find("2 pages are connected"), std::string::npos) << three.Response().body();
}

// Two phases: a short handshake deadline closes a silent connection, then a long deadline with
// max_pending 2 tests eviction.
TEST_F(AgentServerTest, HandshakesHaveTheirOwnCapAndDeadline) {
  AgentOptions options;
  options.max_pending = 2;
  options.handshake_wait = 300ms;
  Start(options);
  Allow(kOrigin);
  // Within its deadline a silent connection is closed.
  SilentConnection late(server_->Port());
  // With handshake_wait 300ms the agent closes the silent connection itself, well within the
  // bound.
  EXPECT_TRUE(late.ClosedByTheAgent());
  ASSERT_TRUE(AllPagesGone());

  // emplace inside Start destroys the first server before it builds the second one, on a new port.
  options.handshake_wait = kBound;
  Start(options);
  SilentConnection first(server_->Port()), second(server_->Port());
  // Waits until the agent has counted both silent connections, so the eviction below meets a full
  // set of pending handshakes.
  for (auto until = std::chrono::steady_clock::now() + kBound;
       server_->Connections() < 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  // A third makes room: the one that waited longest is closed, without a word.
  TestPage page;
  // With two pending already, the page's connection makes a third, and room is made by closing the
  // oldest pending connection, first.
  EXPECT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  EXPECT_TRUE(first.ClosedByTheAgent());
  EXPECT_TRUE(Logged(Log(), "closed: 2 connections are in their handshake, the most the agent takes; the one waiting "
                            "longest makes room"));
  // The log is kept across both servers, so this line may come from any connection that was closed
  // before it sent a complete request.
  EXPECT_TRUE(Logged(Log(), "refused: no complete WebSocket handshake request"));
}

// However many silent connections the operator's own programs hold open, a page that connects
// after them gets its handshake.
TEST_F(AgentServerTest, SilentConnectionsCannotKeepAPageOut) {
  // With max_pending 4, each of the 40 silent connections evicts the oldest pending one, so the
  // page that comes last still finds room.
  AgentOptions options;
  options.max_pending = 4;
  options.handshake_wait = kBound;
  Start(options);
  Allow(kOrigin);
  std::vector<std::unique_ptr<SilentConnection>> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<SilentConnection>(server_->Port()));
  TestPage page;
  EXPECT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  // Eviction, not refusal, makes the room: no 503 is logged.
  EXPECT_FALSE(Logged(Log(), "refused 503"));
}

// What a client of uid 65534 reads after sending a complete, allowed handshake. It runs in a
// child process that becomes that user before it makes its socket.
std::string HandshakeOfAnotherUser(std::uint16_t port, const std::string& origin) {
  // The handshake request is written by hand because the socket must be made in the child, after
  // the user switch, so that the agent sees uid 65534 as the peer.
  constexpr uid_t kNobody = 65534;
  const std::string request = "GET /lumbra HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                              "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: " +
                              origin + "\r\n\r\n";
  sockaddr_in agent{};
  agent.sin_family = AF_INET;
  agent.sin_port = htons(port);
  agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The pipe carries the agent's answer from the child to the parent.
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // Supplementary groups and the group ids are dropped while the process is still root; once the
    // uid has changed, setresgid would no longer be permitted.
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A 20-second receive timeout keeps the child from waiting forever on an agent that says
    // nothing.
    const timeval bound{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&agent), sizeof agent) != 0) _exit(3);
    // A send or a read that meets the agent's close is the answer too: nothing.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char answer[256];
    const ssize_t got = recv(fd, answer, sizeof answer, 0);
    // Exit codes: 2 means the switch failed, 3 the connect, 5 a short write to the pipe, 6 a recv
    // error other than a reset. Only the first recv of up to 256 bytes is forwarded.
    if (got > 0 && write(channel[1], answer, static_cast<std::size_t>(got)) != got) _exit(5);
    _exit(got < 0 && errno != ECONNRESET ? 6 : 0);
  }
  // The parent closes its write end so that read sees end of file once the child exits.
  close(channel[1]);
  std::string answer;
  pollfd readable{channel[0], POLLIN, 0};
  char buffer[256];
  // Reads until end of file or until 30 s pass with nothing to read.
  while (poll(&readable, 1, 30000) == 1) {
    const ssize_t got = read(channel[0], buffer, sizeof buffer);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Any abnormal exit returns a message with the raw wait status instead of an answer.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the client failed: " + std::to_string(status);
  return answer;
}

TEST_F(AgentServerTest, OnlyTheAgentsOwnUserGetsAPage) {
  // setresuid to another user needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  Start();
  Allow(kOrigin, true);
  // A fixed answer any page may read, whatever was sent: the port is taken by another user.
  const std::string answer = HandshakeOfAnotherUser(server_->Port(), kOrigin);
  // The other user gets 403 with a wildcard Access-Control-Allow-Origin, so any page may read the
  // fixed body.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
  EXPECT_NE(answer.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nnot allowed: this agent serves another user\r\n")) << answer;
  // The agent runs as root in this test, so its own uid is logged as 0.
  EXPECT_TRUE(Logged(Log(), "(no origin): refused: the connection comes from uid 65534, not the agent's user (uid 0)"))
      << ::testing::PrintToString(Log());
  TestPage page;
  // The refusal is per connection: the agent's own user still gets a page.
  EXPECT_EQ(page.Connect(server_->Port(), kOrigin), 101);
}

// Another user hears the fixed answer, also when the handshakes are full, and takes no
// handshake's place.
TEST_F(AgentServerTest, AnotherUserTakesNoHandshakesPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  AgentOptions options;
  options.max_pending = 1;
  options.handshake_wait = kBound;
  Start(options);
  Allow(kOrigin, true);
  SilentConnection waiting(server_->Port());
  for (auto until = std::chrono::steady_clock::now() + kBound;
       server_->Connections() < 1 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  // Three handshakes from the other user each get the fixed answer, and none of them evicts the
  // one waiting.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(HandshakeOfAnotherUser(server_->Port(), kOrigin).find("this agent serves another user"), std::string::npos);
  }
  EXPECT_EQ(server_->Connections(), 1u);  // the own user's connection still waits
  const std::vector<std::string> log = Log();
  // Neither a 503 nor an eviction is logged, so the other user's connections were answered outside
  // the handshake cap.
  EXPECT_FALSE(Logged(log, "503")) << ::testing::PrintToString(log);
  EXPECT_FALSE(Logged(log, "makes room")) << ::testing::PrintToString(log);
}

TEST(AgentLog, ALineHoldsNoControlCharacters) {
  const std::string line = AgentLogLine("https://a.example\r\nforged", "closed: cannot open C:\\a\r\n\x1b[2Jb.jpg");
  EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
  EXPECT_NE(line.find("https://a.example??forged: closed: cannot open C:\\a???[2Jb.jpg"), std::string::npos) << line;
}

// A 300ms idle limit with a page that sends nothing.
TEST_F(AgentServerTest, APageThatSaysNothingIsClosedAsIdle) {
  AgentOptions options;
  options.idle = 300ms;
  Start(options);
  Allow(kOrigin);
  TestPage page;
  ASSERT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  // Read fails once the agent closes, and the close frame's reason is "idle".
  EXPECT_FALSE(page.Read());
  EXPECT_EQ(page.CloseReason().reason, "idle");
  EXPECT_TRUE(AllPagesGone());
}

// The whole file as bytes; an empty string when it cannot be opened.
std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The operator's record holds the page's connection, the class it created and the files it
// wrote, read and deleted through it; the page can neither read nor change the record.
TEST_F(AgentServerTest, TheOperatorsRecordHoldsWhatAPageDidAndNoPageReachesIt) {
  // The Quorra and Fennic modules are registered on top of the fixture's two, so the page can
  // write, read, copy and delete files.
  Register(QUORRA_MODULE_PATH);
  Register(FENNIC_MODULE_PATH);
  AgentOptions options;
  options.activity_log = ActivityLogFile(temp.root);
  Start(options);
  Allow(kOrigin, true);
  TestPage page;
  ASSERT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  const std::string object = page.Call("create", {{"progid", "Quorra.DataSave"}})["result"]["object"];
  // Every call here goes to the one Quorra object created above.
  const auto call = [&](const std::string& name, Json args) {
    return page.Call("call", {{"object", object}, {"name", name}, {"args", std::move(args)}});
  };
  EXPECT_FALSE(call("WriteTextFile", {"C:\\note.txt", "hello"}).contains("error"));
  EXPECT_EQ(call("ReadTextFile", {"C:\\note.txt"})["result"], "hello");
  const std::string fennic = page.Call("create", {{"progid", "LUMBRA.Fennic.1"}})["result"]["object"];
  // The copy should be logged as a read of the note and a write of the copy.
  EXPECT_EQ(page.Call("call", {{"object", fennic}, {"name", "CopyFile"}, {"args", {"C:\\note.txt", "C:\\copy.txt", false}}})["result"],
            true);
  EXPECT_EQ(call("RemoveFile", {"C:\\note.txt"})["result"], true);

  // The page is handed the record's host path directly, to show that even its real name does not
  // reach it.
  const std::string log = options.activity_log.string();
  const std::string before = FileText(options.activity_log);
  // Reading and writing the record both fail, and removing it never returns true; its bytes stay
  // the same.
  EXPECT_TRUE(call("ReadTextFile", {log}).contains("error"));
  EXPECT_TRUE(call("WriteTextFile", {log, "forged"}).contains("error"));
  EXPECT_NE(call("RemoveFile", {log})["result"], true);
  EXPECT_EQ(FileText(options.activity_log), before);
  // Only the owner may read and write the record.
  EXPECT_EQ(std::filesystem::status(options.activity_log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const std::string note = (temp.root.DriveDir('c') / "note.txt").string();
  const std::string copy = (temp.root.DriveDir('c') / "copy.txt").string();
  std::vector<std::string> seen;
  // The record lists host paths. Reads of any file other than the note are dropped, and every
  // other event is kept, in order.
  for (const ActivityEntry& entry : ReadActivity(options.activity_log, kOrigin, "")) {
    if (entry.event != "read" || entry.what == note) seen.push_back(entry.event + " " + entry.what);
  }
  // The connected entry has an empty what, hence the trailing space.
  EXPECT_EQ(seen, (std::vector<std::string>{"connected ", "created Quorra.DataSave", "wrote " + note, "read " + note,
                                            "created LUMBRA.Fennic.1", "read " + note, "wrote " + copy,
                                            "deleted " + note}))
      << ::testing::PrintToString(seen);
}

TEST(ActivityLogFile, IsBoundedAndRotated) {
  const TempServices temp;
  const std::filesystem::path file = temp.root.RunDir() / "agent" / "activity.log";
  // At most 400 bytes per file and two rotated files beside it, so with 40 records the three files
  // together stay within 1200 bytes.
  ActivityLog log(file, 400, 2);
  // Record returns an empty string when the entry was written.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(log.Record("https://a.example", "wrote", "C:\\card-" + std::to_string(i) + ".txt"), "");
  std::uintmax_t total = 0;
  for (const char* suffix : {"", ".1", ".2"}) total += std::filesystem::file_size(file.string() + suffix);
  EXPECT_LE(total, 3u * 400u);
  // Rotation keeps only .1 and .2; an older file is removed and not renamed to .3.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".3"));
  // Reads the current file and the two rotated ones, oldest first; the newest entry comes last.
  const std::vector<ActivityEntry> kept = ReadActivity(file, "", "", 2);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().what, "C:\\card-39.txt");
  // Oldest first, with none lost between the oldest kept and the newest.
  const std::size_t first = std::stoul(kept.front().what.substr(std::string("C:\\card-").size()));
  // The kept entries run without a gap: if the oldest kept is card-25, the next must be card-26,
  // and so on up to card-39.
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].what, "C:\\card-" + std::to_string(first + i) + ".txt");
  // A different origin matches nothing, a start far in the future matches nothing, and a start in
  // the past matches every kept entry.
  EXPECT_EQ(ReadActivity(file, "https://b.example", "", 2).size(), 0u);
  EXPECT_EQ(ReadActivity(file, "", "2999-01-01", 2).size(), 0u);
  EXPECT_EQ(ReadActivity(file, "", "2000-01-01T00:00", 2).size(), kept.size());
  // A field cannot forge a line or a column.
  log.Record("https://a.example", "wrote", "C:\\x\tforged\n2000-01-01T00:00:00Z\tevil");
  // Tabs and newlines inside a field become '?', so a field cannot start a new entry or add a
  // column.
  EXPECT_EQ(ReadActivity(file, "", "", 2).back().what, "C:\\x?forged?2000-01-01T00:00:00Z?evil");
}

// What a page's plain request (lumbra.js makes one when its WebSocket fails) hears: an allowed
// origin may read that the agent allows it; another origin reads nothing.
TEST_F(AgentServerTest, APlainHttpRequestIsToldToUpgrade) {
  // The allowed origin has the unsafe grant, and the JSON body reports it.
  Start();
  Allow(kOrigin, true);
  const std::string port = std::to_string(server_->Port());
  struct Case {
    std::string origin, body, allow_origin;
  };
  // Only the allowed origin gets the JSON status and sees its own origin in
  // Access-Control-Allow-Origin; any other origin gets plain text and no such header.
  const Case cases[] = {
      {kOrigin, R"({"agent":"lumbra","allowed":true,"unsafe":true,"pages":16})", kOrigin},
      {"https://evil.example", "this is the Lumbra agent; pages connect with a WebSocket to ws://127.0.0.1:" + port + "/lumbra\n", ""},
      {"", "this is the Lumbra agent; pages connect with a WebSocket to ws://127.0.0.1:" + port + "/lumbra\n", ""},
  };
  for (const Case& test : cases) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), server_->Port()});
    // A GET with no Upgrade header is what a page sends when it falls back to plain HTTP.
    http::request<http::empty_body> request(http::verb::get, "/lumbra", 11);
    request.set(http::field::host, "127.0.0.1:" + port);
    if (!test.origin.empty()) request.set(http::field::origin, test.origin);
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    bool done = false;
    // The read is started only after the write succeeds; a failed write also sets done so that
    // run_for can end early.
    http::async_write(socket, request, [&](beast::error_code error, std::size_t) {
      if (error) {
        done = true;
        return;
      }
      http::async_read(socket, buffer, response, [&](beast::error_code, std::size_t) { done = true; });
    });
    context.run_for(kBound);
    ASSERT_TRUE(done) << "no answer within the bound";
    EXPECT_EQ(response.result(), http::status::upgrade_required) << test.origin;
    EXPECT_EQ(response.body(), test.body) << test.origin;
    EXPECT_EQ(response[http::field::access_control_allow_origin], test.allow_origin) << test.origin;
  }
  const std::vector<std::string> log = Log();
  // Every plain request writes one log line, and even the allowed origin's line records a refusal
  // with 426.
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_NE(log[0].find("refused 426"), std::string::npos) << log[0];
}

// The administrator's file comes before the operator's own list, and a change to it holds at
// the next handshake.
TEST_F(AgentServerTest, TheMachineWideSettingsHoldWithoutARestart) {
  // The settings file may be missing, so its directory is made in advance.
  const std::filesystem::path settings = temp.root.root / "machine" / "agent.conf";
  std::filesystem::create_directories(settings.parent_path());
  AgentOptions options;
  options.machine_settings = settings;
  Start(options);
  Allow(kOrigin);  // the operator's own
  const auto handshake = [&](const std::string& origin) {
    TestPage page;
    const int status = page.Connect(server_->Port(), origin);
    return std::to_string(status) + " " + std::string(page.Response().body());
  };
  struct Step {
    std::string file;  // the settings' text ("-": no file)
    std::string own, others;  // what kOrigin and https://office.example hear
  };
  // Each step rewrites or removes the file and then does two handshakes, so every change has to
  // take effect without a restart.
  const Step steps[] = {
      {"-", "101 ", "403 not allowed\n"},
      {"# as the package installs it: all comments\n", "101 ", "403 not allowed\n"},
      {"allow https://office.example\n", "101 ", "101 "},
      {"operators-may-allow no\nallow https://office.example\n", "403 not allowed\n", "101 "},
      {"operators-may-allow no\n", "403 not allowed\n", "403 not allowed\n"},
      {"allow https://office.example:99999\n", "500 the agent cannot read its list of allowed origins\n",
       "500 the agent cannot read its list of allowed origins\n"},
  };
  for (const Step& step : steps) {
    if (step.file == "-") {
      std::filesystem::remove(settings);
    } else {
      std::ofstream(settings, std::ios::trunc) << step.file;
    }
    EXPECT_EQ(handshake(kOrigin), step.own) << step.file;
    EXPECT_EQ(handshake("https://office.example"), step.others) << step.file;
  }
  // The log gives the line number in the settings file and the text that could not be read as an
  // origin.
  EXPECT_TRUE(Logged(Log(), "line 1: \"https://office.example:99999\" is no origin")) << ::testing::PrintToString(Log());
}

TEST_F(AgentServerTest, ATakenPortFailsAtOnce) {
  Start();
  AgentOptions options;
  // The second server asks for the port the first one already listens on.
  options.port = server_->Port();
  // Started on a thread of its own, so that a start that waits for the port fails the test at
  // the bound instead of holding the run; such a thread is left behind.
  auto second = std::make_shared<AgentServer>(options, temp.services, [](const std::string&) {});
  // Both are shared so that a thread left detached still owns the server and the promise it uses.
  auto outcome = std::make_shared<std::promise<std::string>>();
  std::future<std::string> ended = outcome->get_future();
  // Every outcome sets the promise: a start that succeeds yields a message that makes the check
  // below fail, and a start that throws yields the exception's text.
  std::thread starting([second, outcome] {
    try {
      second->Start();
      outcome->set_value("a second agent listens on the same port");
    } catch (const std::exception& error) {
      outcome->set_value(error.what());
    }
  });
  // If Start does not finish within the bound, the thread is detached, because a thread still
  // joinable at destruction would end the run.
  if (ended.wait_for(kBound) != std::future_status::ready) {
    starting.detach();
    FAIL() << "Start still waits after 20 s";
  }
  starting.join();
  second.reset();
  // Start refuses a port in use by throwing with this message.
  EXPECT_EQ(ended.get(), "port " + std::to_string(server_->Port()) + " is in use");
}

}  // namespace
}  // namespace lumbra::testing
