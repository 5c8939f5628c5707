// Basic credentials that a server accepted are sent at once on later requests: half the round
// trips, the same answers. Counted on the wire, against lumbra-site and a server whose
// challenge the test changes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/http/http_client.h"
#include "test_site.h"

namespace lumbra {
namespace {

struct Answer {
  int status = 0;
  int status_calls = 0;
  std::string body;
};

Answer Fetch(const HttpClient& client, const HttpRequest& request) {
  Answer answer;
  const auto response = client.Send(
      request,
      [&](int status) {
        ++answer.status_calls;
        answer.status = status;
        return true;
      },
      [&](std::string_view chunk) {
        answer.body.append(chunk);
        return true;
      });
  EXPECT_FALSE(response.error) << response.error->text;
  return answer;
}

HttpRequest Request(int port, std::string path, std::string user, std::string password) {
  HttpRequest request;
  request.server = {"127.0.0.1", port};
  request.path = std::move(path);
  request.user = std::move(user);
  request.password = std::move(password);
  return request;
}

int CountStatus(const std::vector<std::string>& lines, int status) {
  const std::string field = "\"status\":" + std::to_string(status);
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& line) { return line.find(field) != std::string::npos; }));
}

TEST(BasicCredentialsTest, AcceptedCredentialsGoOutWithTheFirstRequest) {
  testing::TestSite site({.users = "op:pw\n", .tls_host = ""});
  site.Put("kx/cards/a.cdf", "card");
  const HttpClient client(HttpSettings{});
  for (int i = 0; i < 3; ++i) {
    const Answer answer = Fetch(client, Request(site.Port(), "/kx/cards/a.cdf", "op", "pw"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "card");
  }
  auto lines = site.LogLines(4);
  EXPECT_EQ(lines.size(), 4u) << "only the first request is challenged";
  EXPECT_EQ(CountStatus(lines, 401), 1);

  // Another password is not the accepted one: it negotiates, and is refused as before.
  const Answer wrong = Fetch(client, Request(site.Port(), "/kx/cards/a.cdf", "op", "other"));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.status_calls, 1);
  lines = site.LogLines(6);
  EXPECT_EQ(lines.size(), 6u);
  EXPECT_EQ(CountStatus(lines, 401), 3);
  // The accepted password still goes out at once.
  EXPECT_EQ(Fetch(client, Request(site.Port(), "/kx/cards/a.cdf", "op", "pw")).body, "card");
  EXPECT_EQ(site.LogLines(7).size(), 7u);
}

// Answers 200 to any request that carries credentials of the scheme it currently asks for, and
// a 401 challenge otherwise. Keeps the Authorization header of every request.
class ChallengeServer {
 public:
  ChallengeServer() {
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      const std::string authorization = request.get_header_value("Authorization");
      std::lock_guard lock(mutex_);
      seen_.push_back(authorization);
      if (!authorization.empty() && authorization.rfind(accepted_scheme_, 0) == 0) {
        response.set_content("welcome " + request.body, "text/plain");
        return;
      }
      response.status = 401;
      for (const auto& challenge : challenges_) response.headers.emplace("WWW-Authenticate", challenge);
      response.set_content("who are you", "text/plain");
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~ChallengeServer() {
    server_.stop();
    thread_.join();
  }
  int Port() const { return port_; }
  void Ask(std::string accepted_scheme, std::vector<std::string> challenges) {
    std::lock_guard lock(mutex_);
    accepted_scheme_ = std::move(accepted_scheme);
    challenges_ = std::move(challenges);
  }
  // The Authorization headers received since the last call ("" for none).
  std::vector<std::string> Seen() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string accepted_scheme_ = "Basic ";
  std::vector<std::string> challenges_{"Basic realm=\"x\""};
  std::vector<std::string> seen_;
};

bool Schemes(const std::vector<std::string>& seen, const std::vector<std::string>& schemes) {
  if (seen.size() != schemes.size()) return false;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].rfind(schemes[i], 0) != 0 || (schemes[i].empty() && !seen[i].empty())) return false;
  }
  return true;
}

TEST(BasicCredentialsTest, RefusalAfterAcceptanceNegotiatesAgainWithTheWholeBody) {
  ChallengeServer server;
  const HttpClient client(HttpSettings{});
  const auto post = [&] {
    TextBody body("form=1");
    auto request = Request(server.Port(), "/post", "op", "pw");
    request.method = HttpMethod::Post;
    request.body = &body;
    return Fetch(client, request);
  };
  EXPECT_EQ(post().body, "welcome form=1");
  EXPECT_TRUE(Schemes(server.Seen(), {"", "Basic "}));

  // The server now wants another scheme: the refused Basic attempt is not the answer, the
  // request negotiates from the start and gets what it got before.
  server.Ask("Digest ", {"Digest realm=\"x\", nonce=\"abc\", qop=\"auth\""});
  const Answer answer = post();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.status_calls, 1);
  EXPECT_EQ(answer.body, "welcome form=1");
  EXPECT_TRUE(Schemes(server.Seen(), {"Basic ", "", "Digest "}));

  // Credentials refused outright: the caller sees the 401 once, with its body.
  server.Ask("Basic ", {"Basic realm=\"x\""});
  EXPECT_EQ(post().status, 200);
  server.Seen();
  server.Ask("Never ", {"Basic realm=\"x\""});
  const Answer refused = post();
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.status_calls, 1);
  EXPECT_EQ(refused.body, "who are you");
  EXPECT_TRUE(Schemes(server.Seen(), {"Basic ", "", "Basic "}));
}

TEST(BasicCredentialsTest, ServerThatOffersMoreThanBasicIsAskedEveryTime) {
  ChallengeServer server;
  server.Ask("Digest ", {"Digest realm=\"x\", nonce=\"abc\", qop=\"auth\"", "Basic realm=\"x\""});
  const HttpClient client(HttpSettings{});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Fetch(client, Request(server.Port(), "/page", "op", "pw")).status, 200);
    EXPECT_TRUE(Schemes(server.Seen(), {"", "Digest "}));
  }
}

}  // namespace
}  // namespace lumbra
