// What a page can make a real `lumbra agent` hold. Each hostile request ends in a plain error
// (or, for the PNG, in the picture its header describes), the agent's peak memory stays within
// 128 MB of what it held before, and the next page is served as usual.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent_process.h"
#include "agent_server_fixture.h"
#include "capturectl/capture_server_identity.h"
#include "picture_bytes.h"

namespace lumbra::testing {
namespace {

namespace fs = std::filesystem;

constexpr long kMostKbAboveIdle = 128 * 1024;

// A web server on 127.0.0.1 that answers the login probe (Blank.html) with an empty page and
// every other request with `size` zero bytes, for as long as the client reads.
class LargeFileServer {
 public:
  explicit LargeFileServer(std::size_t size) : size_(size) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LargeFileServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 50) != 1) continue;
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const timeval bound{20, 0};
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      const bool probe = request.find("Blank.html") != std::string::npos;
      const std::size_t size = probe ? 0 : size_;
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
      bool open = send(client, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
      const std::vector<char> zeros(64 * 1024, 0);
      for (std::size_t sent = 0; open && sent < size && !stop_;) {
        const ssize_t put = send(client, zeros.data(), std::min(zeros.size(), size - sent), MSG_NOSIGNAL);
        open = put > 0;
        sent += open ? static_cast<std::size_t>(put) : 0;
      }
      close(client);
    }
  }

  std::size_t size_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

class AgentBoundsTest : public AgentFixture {
 protected:
  static constexpr const char* kSafeOrigin = "https://cards.example";
  static constexpr const char* kUnsafeOrigin = "https://admin.example";

  AgentBoundsTest() {
    Register(FENNIC_MODULE_PATH);
    Register(QUORRA_MODULE_PATH);
    Register(CAPTURESERVER_MODULE_PATH);
    AllowOrigin(temp.registry, {kSafeOrigin, false, {}});
    AllowOrigin(temp.registry, {kUnsafeOrigin, true, {}});
  }

  void StartAgent(std::vector<std::string> options = {}) {
    agent_.emplace(temp.root.root, temp.folder / "agent.log", std::move(options));
    ASSERT_NE(agent_->Port(), 0) << agent_->Log();
    // Idle is the agent once it has served a page.
    ExpectTheNextPageIsServed();
  }

  // Connects `page` from `origin`; false (with a failure) when the agent refuses.
  bool Connect(TestPage& page, const std::string& origin) {
    const int status = page.Connect(agent_->Port(), origin);
    EXPECT_EQ(status, 101) << agent_->Log();
    return status == 101;
  }
  std::string Create(TestPage& page, const std::string& progid) {
    const Json created = page.Call("create", {{"progid", progid}});
    EXPECT_TRUE(created.contains("result")) << created;
    return created["result"].value("object", "");
  }

  // Runs `hostile` and checks the agent's peak memory while it ran against what it held before.
  template <typename Hostile>
  void ExpectBoundedMemory(Hostile hostile) {
    const long idle = agent_->StatusKb("VmRSS");
    agent_->ResetPeak();
    hostile();
    const long peak = agent_->StatusKb("VmHWM");
    ASSERT_GT(idle, 0);
    EXPECT_LT(peak - idle, kMostKbAboveIdle) << "idle " << idle << " kB, peak " << peak << " kB";
  }

  void ExpectTheNextPageIsServed() {
    TestPage page;
    ASSERT_TRUE(Connect(page, kSafeOrigin));
    const std::string object = Create(page, kSampleControlProgId);
    page.Call("set", {{"object", object}, {"name", "Name"}, {"value", "next"}});
    EXPECT_EQ(page.Call("get", {{"object", object}, {"name", "Name"}})["result"], "next");
  }

  // The capture server asks the page for the picture, and gets `picture` as its answer.
  Json CaptureAnswered(TestPage& page, const std::string& picture) {
    const std::string server = Create(page, std::string(capture::kCaptureServerProgId));
    page.Send({{"jsonrpc", "2.0"}, {"id", 100}, {"method", "call"},
               {"params", {{"object", server}, {"name", "CaptureData"}, {"args", {"C:\\taken.jpg", "page-camera", 100, 100}}}}});
    const Json question = page.ReadRequestOrReply().value_or(Json());
    EXPECT_EQ(question.value("method", ""), "ui.capture") << question;
    page.SendText(Json({{"jsonrpc", "2.0"}, {"id", question.value("id", Json())}, {"result", picture}}).dump());
    return page.ReadRequestOrReply().value_or(Json());
  }
  std::string CaptureLog() const { return ReadAll(temp.root.DriveDir('c') / "kvras32.log"); }
  static std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  std::optional<AgentProcess> agent_;
};

TEST_F(AgentBoundsTest, APngIsInflatedNoFurtherThanItsHeadersRows) {
  StartAgent();
  // 2048 x 2048 is allowed for any capture; its data inflates to 640 MiB.
  const std::string url = DataUrl("png", InflatingPng(2048, 2048, std::size_t{640} << 20));
  ASSERT_LT(url.size() + 100, std::size_t{1} << 20) << "the page's answer must fit the agent's --max-frame";
  ExpectBoundedMemory([&] {
    TestPage page;
    ASSERT_TRUE(Connect(page, kUnsafeOrigin));
    const Json reply = CaptureAnswered(page, url);
    // The picture its header describes: the rows, black, and nothing past them.
    EXPECT_EQ(reply["result"], 1) << reply << CaptureLog();
  });
  ExpectTheNextPageIsServed();
}

TEST_F(AgentBoundsTest, AProgressiveJpegOfThousandsOfScansIsRefused) {
  StartAgent();
  const std::string url = DataUrl("jpeg", JpegOfManyScans(2048, 2048, 20000));
  const double cpu_before = agent_->CpuSeconds();
  ExpectBoundedMemory([&] {
    TestPage page;
    ASSERT_TRUE(Connect(page, kUnsafeOrigin));
    EXPECT_EQ(CaptureAnswered(page, url)["result"], -1);
  });
  EXPECT_NE(CaptureLog().find("the progressive JPEG has more than 100 scans, the most a capture decodes"),
            std::string::npos)
      << CaptureLog();
  // Each scan is a pass over the whole picture: 20000 of them would take minutes.
  EXPECT_LT(agent_->CpuSeconds() - cpu_before, 10.0);
  ExpectTheNextPageIsServed();
}

TEST_F(AgentBoundsTest, ABatchOfTooManyRequestsIsRefusedWhole) {
  StartAgent();
  std::string batch = "[1";
  while (batch.size() < 1000000) batch += ",1";
  batch += "]";
  ExpectBoundedMemory([&] {
    TestPage page;
    ASSERT_TRUE(Connect(page, kSafeOrigin));
    page.SendText(batch);
    const Json reply = page.Read().value_or(Json());
    ASSERT_TRUE(reply.is_object()) << reply.dump().substr(0, 200);
    EXPECT_EQ(reply["error"]["code"], kLimitReached);
    EXPECT_NE(reply["error"].value("message", "").find("more than the 1000 the agent takes in one message (its --max-batch)"),
              std::string::npos)
        << reply;
  });
  ExpectTheNextPageIsServed();
}

TEST_F(AgentBoundsTest, ASafePageGettingALargePropertyManyTimesGetsTheRestUnrun) {
  StartAgent();
  ExpectBoundedMemory([&] {
    TestPage page;
    ASSERT_TRUE(Connect(page, kSafeOrigin));
    const std::string object = Create(page, kSampleControlProgId);
    page.Call("set", {{"object", object}, {"name", "Name"}, {"value", std::string(400 * 1024, 'x')}});
    Json batch = Json::array();
    for (int id = 1; id <= 900; ++id) {
      batch.push_back({{"jsonrpc", "2.0"}, {"id", id}, {"method", "get"}, {"params", {{"object", object}, {"name", "Name"}}}});
    }
    page.Send(batch);
    const Json replies = page.Read().value_or(Json());
    ASSERT_TRUE(replies.is_array());
    ASSERT_EQ(replies.size(), 900u);
    std::size_t results = 0;
    for (const Json& reply : replies) results += reply.contains("result") ? 1 : 0;
    // 16 MiB of results, then the rest are not run.
    EXPECT_EQ(results, 40u);
    EXPECT_EQ(replies.back()["id"], 900);
    EXPECT_NE(replies.back()["error"].value("message", "").find("Not run: the batch's replies reached the 16777216 bytes"),
              std::string::npos)
        << replies.back();
  });
  ExpectTheNextPageIsServed();
}

TEST_F(AgentBoundsTest, ReadTextFilePastTheCapIsAPlainError) {
  const fs::path big = temp.root.DriveDir('c') / "big.txt";
  fs::create_directories(big.parent_path());
  std::ofstream(big).close();
  fs::resize_file(big, std::uintmax_t{300} << 20);  // sparse: no disk is taken
  StartAgent();
  ExpectBoundedMemory([&] {
    TestPage page;
    ASSERT_TRUE(Connect(page, kUnsafeOrigin));
    const std::string quorra = Create(page, "Quorra.DataSave");
    const Json reply = page.Call("call", {{"object", quorra}, {"name", "ReadTextFile"}, {"args", {"C:\\big.txt"}}});
    EXPECT_EQ(reply["error"].value("message", ""),
              "C:\\big.txt: the file has 314572800 bytes, more than the 16777216 a page may read (the agent's "
              "--max-file-read).")
        << reply;
  });
  ExpectTheNextPageIsServed();
}

// The operator's own scripts have no page's bounds.
TEST_F(AgentBoundsTest, LumbraRunReadsAFilePastThePagesCap) {
  const fs::path drive_c = temp.root.DriveDir('c');
  fs::create_directories(drive_c);
  std::ofstream(drive_c / "long.txt") << std::string((std::size_t{16} << 20) + 1, 'a');
  std::ofstream(temp.folder / "read.js") << "var save = new ActiveXObject('Quorra.DataSave');\n"
                                            "print(save.ReadTextFile('C:\\\\long.txt').length);\n";
  const fs::path output = temp.folder / "run.out";
  const std::string command = "LUMBRA_ROOT='" + temp.root.root.string() + "' " + LUMBRA_PATH + " run '" +
                              (temp.folder / "read.js").string() + "' >'" + output.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadAll(output);
  EXPECT_EQ(ReadAll(output), std::to_string((std::size_t{16} << 20) + 1) + "\n");
}

TEST_F(AgentBoundsTest, GetBioPastTheCapIsAPlainErrorAndKeepsNoPart) {
  LargeFileServer server(std::size_t{8} << 20);
  StartAgent({"--max-download", "1048576"});
  ExpectBoundedMemory([&] {
    TestPage page;
    ASSERT_TRUE(Connect(page, kUnsafeOrigin));
    const std::string quorra = Create(page, "Quorra.DataSave");
    page.Call("set", {{"object", quorra}, {"name", "ServerURL"}, {"value", "127.0.0.1"}});
    page.Call("set", {{"object", quorra}, {"name", "PORT"}, {"value", std::to_string(server.Port())}});
    const Json reply = page.Call("call", {{"object", quorra}, {"name", "GetBio"}, {"args", {"/photo.jpg", "C:\\bio.jpg"}}});
    EXPECT_NE(reply["error"].value("message", "").find(
                  "C:\\bio.jpg: the download from /photo.jpg has "),
              std::string::npos)
        << reply;
    EXPECT_NE(reply["error"].value("message", "").find(
                  "more than the 1048576 a page may fetch (the agent's --max-download); the part received was removed."),
              std::string::npos)
        << reply;
  });
  EXPECT_FALSE(fs::exists(temp.root.DriveDir('c') / "bio.jpg"));
  ExpectTheNextPageIsServed();
}

}  // namespace
}  // namespace lumbra::testing
