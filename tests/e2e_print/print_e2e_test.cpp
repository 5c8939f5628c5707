// End to end: the sample pages run by `lumbra run`, printing through kestrix-sim (started by the
// control from kx.ini, as on a workstation) with the sample site served by lumbra-site. Checks
// the printed-card records kestrix-sim writes and the journal of everything the operator saw.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "code_page_scope.h"
#include "command.h"
#include "office_names.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/process/window_table.h"
#include "site_process.h"
#include "test_page.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kUser[] = "operator";
constexpr char kPassword[] = "cards2026";

using testing::ReadAll;
using testing::RunCommand;

std::vector<json> JsonLines(const fs::path& path) {
  std::vector<json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(json::parse(line));
  }
  return lines;
}

class PrintEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lumbra-e2e-print-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    layout_.root = pattern;
    layout_.EnsureCreated();
    data_ = layout_.root / "drive_c" / "KX";
    for (const char* folder : {"cards", "links", "bitmap", "handlers"}) fs::create_directories(data_ / folder);
    fs::create_symlink(KESTRIX_SIM_PATH, data_ / "KX.exe");
    std::ofstream(data_ / "kestrix-sim.ini") << "[Print]\nDurationMs=50\n";
    std::ofstream(layout_.SystemDir() / "kx.ini") << "[SYSTEM]\r\nKXDataPath=C:\\KX\r\n" << testing::kSlowStart;
    ::setenv("LUMBRA_ROOT", layout_.root.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(StartSite());
    ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) + " register " + OSTREL_MODULE_PATH), 0);
  }

  void TearDown() override {
    site_process_.Stop();
    testing::EndLeftoverApplications(layout_.RunDir());
    fs::remove_all(layout_.root);
  }

  void StartSite() {
    std::ofstream(layout_.root / "users.txt") << kUser << ":" << kPassword << "\n";
    const std::string root = std::string(EXAMPLES_PATH) + "/site";
    const std::string users = (layout_.root / "users.txt").string();
    const std::string log = (layout_.root / "requests.jsonl").string();
    // Generous: the machine may be busy building.
    const std::string error =
        site_process_.Start(LUMBRA_SITE_PATH,
                            {"--root", root, "--port", "0", "--users", users, "--log", log, "--uploads",
                             (layout_.root / "uploads").string()},
                            layout_.root / "site.out", std::chrono::seconds(30));
    ASSERT_EQ(error, "");
    port_ = site_process_.Port();
  }

  // Runs a sample page with the scripted user interface; its output goes to page.out.
  int RunPage(const std::string& page, const std::vector<std::string>& answers, const std::string& password = kPassword) {
    std::ofstream answers_file(layout_.root / "answers.txt");
    for (const std::string& answer : answers) answers_file << answer << "\n";
    answers_file.close();
    // A page of the test's own is named by its full path.
    const std::string page_path = page.starts_with('/') ? page : std::string(EXAMPLES_PATH) + "/pages/" + page;
    return RunCommand(std::string(LUMBRA_PATH) + " run --ui script --answers " + (layout_.root / "answers.txt").string() +
               " --journal " + Journal().string() + " " + page_path + " 127.0.0.1 " +
               std::to_string(port_) + " " + kUser + " " + password + " >" + (layout_.root / "page.out").string() +
               " 2>&1");
  }

  fs::path Journal() const { return layout_.root / "journal.jsonl"; }
  std::vector<json> Entries(const std::string& kind) const {
    std::vector<json> out;
    for (const json& entry : JsonLines(Journal())) {
      if (entry.at("kind") == kind) out.push_back(entry);
    }
    return out;
  }

  // The printed-card records, in print order.
  std::vector<json> Cards() const {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data_ / "output", error)) {
      if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<json> cards;
    for (const fs::path& file : files) cards.push_back(json::parse(ReadAll(file)));
    return cards;
  }

  // Files the runs left in the cache: none but the bitmaps and handlers kept for the control.
  std::vector<std::string> LeftInCache() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(data_)) {
      const std::string relative = fs::relative(entry.path(), data_).string();
      if (entry.is_regular_file() && !entry.is_symlink() && !relative.starts_with("output/") &&
          relative != "kestrix-sim.ini") {
        left.push_back(relative);
      }
    }
    return left;
  }

  // The application ends just after it has answered its last command: wait for that, with a
  // bound that holds on a busy machine.
  bool ApplicationRunning() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (WindowTable(layout_.RunDir() / "windows").FindByTitle("Korvel Kestrix")) {
      if (std::chrono::steady_clock::now() > end) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  RootLayout layout_;
  fs::path data_;
  testing::SiteProcess site_process_;
  int port_ = 0;
};

TEST_F(PrintEndToEnd, BatchPagePrintsEveryCardWithItsPhoto) {
  ASSERT_EQ(RunPage("ostrel-batch.js", {}), 0) << ReadAll(layout_.root / "page.out");
  const std::vector<json> cards = Cards();
  ASSERT_EQ(cards.size(), 4u) << ReadAll(layout_.root / "page.out");
  const char* names[] = {"Ana Lindqvist", "Tomas ''Tom'' Brenner", "Mira Okonjo", "Jonah Velde"};
  for (std::size_t i = 0; i < cards.size(); ++i) {
    EXPECT_EQ(cards[i].at("link"), "BADGE");
    EXPECT_EQ(cards[i].at("card"), "BADGE.CDF");
    EXPECT_EQ(cards[i].at("fields").at("NAME"), names[i]);
    EXPECT_FALSE(cards[i].at("fields").contains("DATAVIEWID"));
    // Photos numbered across the batch, one per record.
    EXPECT_EQ(cards[i].at("fields").at("PHOTO"), "C:\\KX\\" + std::to_string(i) + ".jpg");
    EXPECT_NE(cards[i].at("photo"), "") << "the photo was on disk while the card printed";
  }
  EXPECT_TRUE(Entries("message").empty());
  const std::vector<json> progress = Entries("progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].at("caption"), "Ostrel Batch Print Status");
  EXPECT_EQ(progress[0].at("percent_text"), "100%");
  // The fetched photos, link, card and site ini are gone; the kept bitmaps went with the control.
  EXPECT_EQ(LeftInCache(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(layout_.SystemDir() / "ostrel.ini"));
  EXPECT_FALSE(ApplicationRunning()) << "the control closes the application it started";
}

TEST_F(PrintEndToEnd, SingleCardPagePrintsByRecordType) {
  ASSERT_EQ(RunPage("ostrel-single.js", {}), 0) << ReadAll(layout_.root / "page.out");
  const std::vector<json> cards = Cards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].at("link"), "BADGE");
  EXPECT_EQ(cards[0].at("fields").at("EMPNO"), "E1002");
  EXPECT_EQ(cards[0].at("fields").at("NAME"), "TOMAS BRENNER");
  EXPECT_EQ(cards[1].at("link"), "VISITOR");
  EXPECT_EQ(cards[1].at("fields").at("HOST"), "ANA LINDQVIST");
  for (const json& card : cards) EXPECT_EQ(card.at("fields").at("PHOTO"), "C:\\KX\\NEWPHOTO.JPG");
  EXPECT_TRUE(Entries("message").empty());
  EXPECT_EQ(LeftInCache(), std::vector<std::string>{});
  EXPECT_FALSE(ApplicationRunning());
}

TEST_F(PrintEndToEnd, PreviewAnsweredNoPrintsNothingAndYesPrints) {
  ASSERT_EQ(RunPage("ostrel-preview.js", {"no"}), 0);
  EXPECT_TRUE(Cards().empty());
  std::vector<json> questions = Entries("message");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].at("text"), "Press Yes to print, No to return to the browser.");
  EXPECT_EQ(questions[0].at("answer"), "no");
  EXPECT_NE(ReadAll(layout_.root / "page.out").find("FieldInfoList: \"N\""), std::string::npos)
      << ReadAll(layout_.root / "page.out");

  ASSERT_EQ(RunPage("ostrel-preview.js", {"yes"}), 0);
  const std::vector<json> cards = Cards();
  ASSERT_EQ(cards.size(), 1u) << ReadAll(layout_.root / "page.out");
  EXPECT_EQ(cards[0].at("link"), "EVENT");
  EXPECT_EQ(cards[0].at("fields").at("LEVEL"), "GOLD");
  // The Ploxen handler's ini and the level bitmaps it lists were fetched.
  EXPECT_TRUE(fs::exists(layout_.SystemDir() / "PLOXEN.INI"));
  // The site logs each request before it answers it: the log is whole once the page has run.
  std::size_t gold_requests = 0;
  for (const json& request : JsonLines(layout_.root / "requests.jsonl")) {
    // The client answers the site's challenge: count the answered requests only.
    gold_requests += request.at("path") == "/kx/bitmap/GOLD.BMP" && request.at("status") == 200 ? 1 : 0;
  }
  EXPECT_EQ(gold_requests, 2u) << "one per run: the control deletes what it fetched when it goes";
}

// A page's print control, set up for the site and the test's operator.
constexpr char kOstrelForThePage[] = R"(
var ostrel = new ActiveXObject("OSTREL.OstrelCtrl.1");
ostrel.ServerURL = args[0];
ostrel.PORT = args[1];
ostrel.UserID = args[2];
ostrel.UserPassword = args[3];
ostrel.DLLVERSION = "/employee.asp";
)";

// A name the workstation's code page cannot hold is refused where the page hands it over, and
// nothing prints; once the office sets the code page that holds it, the card carries it.
TEST_F(PrintEndToEnd, ANameIsRefusedUnderACodePageWithoutItAndPrintsUnderOneWithIt) {
  const fs::path page = layout_.root / "polish-name.js";
  std::ofstream(page) << kOstrelForThePage << R"(
ostrel.FieldInfoList = ["HEADER0_1=E1002", "TYPE=STAFF", "NAME=\u0141ukasz W\u0105s", "DEPT=Issuance"].join("\u00F0");
ostrel.DoAPrint();
)";
  EXPECT_NE(RunPage(page.string(), {}), 0);
  const std::string refused = ReadAll(layout_.root / "page.out");
  EXPECT_NE(refused.find("The text holds \"\xC5\x81\" (position 33), which the workstation's code page (Windows-1252) "
                         "cannot hold"),
            std::string::npos)
      << refused;
  EXPECT_TRUE(Cards().empty());

  ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) +
                " reg add 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage' /v ACP /d 1250 /f >/dev/null"),
            0);
  ASSERT_EQ(RunPage(page.string(), {}), 0) << ReadAll(layout_.root / "page.out");
  const std::vector<json> cards = Cards();
  ASSERT_EQ(cards.size(), 1u);
  // The single-card layout upper-cases values, by the code page's letters.
  EXPECT_EQ(cards[0].at("fields").at("NAME"), "\xC5\x81UKASZ W\xC4\x84S");
  EXPECT_EQ(cards[0].at("fields").at("EMPNO"), "E1002");
}

// A UTF-8 text as a JavaScript string literal, every letter beyond ASCII as \uXXXX.
std::string JsString(const std::string& utf8) {
  std::string literal = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code_point = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) code_point = (code_point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    if (code_point < 0x80) {
      literal += static_cast<char>(code_point);
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code_point));
      literal += escape;
    }
  }
  return literal + "\"";
}

// Under every code page an office may set, a name made of the letters that share the
// separators' bytes prints whole in both layouts, PrintStatus stays 1, and the same name saved
// through Quorra reaches the site as the code page's bytes.
class OfficeAlphabetEndToEnd : public PrintEndToEnd, public ::testing::WithParamInterface<testing::OfficeName> {};

TEST_P(OfficeAlphabetEndToEnd, TheNamePrintsWholeAndIsSavedByteExact) {
  const testing::OfficeName& office = GetParam();
  ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) + " register " + QUORRA_MODULE_PATH), 0);
  ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) +
                       " reg add 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage' /v ACP /d " +
                       std::to_string(office.code_page) + " /f >/dev/null"),
            0);
  const fs::path page = layout_.root / "office-name.js";
  std::ofstream(page) << "var name = " << JsString(office.name) << ";\n" << kOstrelForThePage << R"(
ostrel.FieldInfoList = ["HEADER0_1=E1002", "TYPE=STAFF", "NAME=" + name].join("\u00F0");
ostrel.DoAPrint();
print("single: " + ostrel.PrintStatus);
ostrel.FieldInfoList = ["LINKFILENAME=BADGE", "NAME=" + name].join("\u00A9-\u00AE");
ostrel.DoAPrint();
print("batch: " + ostrel.PrintStatus);
var save = new ActiveXObject("Quorra.DataSave");
save.ServerURL = args[0];
save.PORT = args[1];
save.AppPath = "/";
save.DLLVERSION = "/lumbra/SendData.asp";
save.FieldInfoList = "NAME=" + name;
print("saved: " + save.SendData());
)";
  ASSERT_EQ(RunPage(page.string(), {std::string("login ") + kUser + " " + kPassword}), 0)
      << ReadAll(layout_.root / "page.out");
  const std::string out = ReadAll(layout_.root / "page.out");
  for (const char* line : {"single: 1\n", "batch: 1\n", "saved: SUCCESS\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  // Quorra's login probe tells its 401 before the dialog; nothing else is said.
  for (const json& message : Entries("message")) {
    EXPECT_EQ(message.at("text"), "SendRequest failed with dwStatusCode = 401") << message.dump();
  }

  testing::CodePageScope code_page(office.code_page);
  const std::string bytes = ExactAnsiFromUtf8(office.name).value();
  const std::vector<json> cards = Cards();
  ASSERT_EQ(cards.size(), 2u) << out;
  // The single-card layout upper-cases values, by the code page's letters.
  EXPECT_EQ(cards[0].at("fields").at("NAME"), Utf8FromAnsi(UpperAnsi(bytes)));
  EXPECT_EQ(cards[1].at("fields").at("NAME"), office.name);

  std::vector<fs::path> forms;
  for (const auto& entry : fs::recursive_directory_iterator(layout_.root / "uploads")) {
    if (entry.path().filename() == "form.txt") forms.push_back(entry.path());
  }
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(ReadAll(forms[0]), "NAME=" + bytes);
}

INSTANTIATE_TEST_SUITE_P(EveryCodePage, OfficeAlphabetEndToEnd, ::testing::ValuesIn(testing::OfficeNames()),
                         [](const ::testing::TestParamInfo<testing::OfficeName>& info) {
                           return "CodePage" + std::to_string(info.param.code_page);
                         });

TEST_F(PrintEndToEnd, WrongPasswordAsksForTheLoginAndThenPrints) {
  ASSERT_EQ(RunPage("ostrel-single.js", {std::string("login ") + kUser + " " + kPassword}, "wrong"), 0);
  const std::vector<json> logins = Entries("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].at("caption"), "Enter Network Password");
  EXPECT_EQ(logins[0].at("text"), "UserName/Password incorrect.  Please try again.");
  EXPECT_EQ(Cards().size(), 2u) << ReadAll(layout_.root / "page.out");
}

TEST_F(PrintEndToEnd, CancelledLoginPrintsNothingAndSaysNothing) {
  ASSERT_EQ(RunPage("ostrel-batch.js", {"cancel"}, "wrong"), 0);
  EXPECT_TRUE(Cards().empty());
  EXPECT_EQ(Entries("login").size(), 1u);
  EXPECT_TRUE(Entries("message").empty());
}

}  // namespace
}  // namespace lumbra

namespace lumbra {
namespace {

// A port no one listens on now: the kernel's choice, given back at once.
std::uint16_t FreePort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

// The agent dies during a print through the production application it started. The
// application keeps nothing of the agent: not its port (a new agent starts on it at once), not
// the page's connection (the page sees the close), not its blocked stop signals.
TEST_F(PrintEndToEnd, AnAgentKilledDuringAPrintLeavesItsPortAndPageToTheNextAgent) {
  // KX.exe records what it inherited, then becomes kestrix-sim, whose print takes long enough
  // for the kill to meet it.
  const fs::path inherited = layout_.root / "inherited.txt";
  fs::remove(data_ / "KX.exe");
  fs::create_symlink(KESTRIX_SIM_PATH, data_ / "kestrix.exe");
  std::ofstream(data_ / "KX.exe") << "#!/bin/sh\nexec " << INHERITANCE_REPORT_PATH << " " << inherited.string() << " "
                                  << (data_ / "kestrix.exe").string() << " \"$@\"\n";
  fs::permissions(data_ / "KX.exe", fs::perms::owner_all);
  std::ofstream(data_ / "kestrix-sim.ini") << "[Print]\nDurationMs=60000\n";
  constexpr char kOrigin[] = "https://cards.example";
  ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) + " agent allow " + kOrigin + " --unsafe"), 0);

  const std::uint16_t port = FreePort();
  const std::vector<std::string> serve = {"agent", "--port", std::to_string(port)};
  testing::SiteProcess agent;
  ASSERT_EQ(agent.Start(LUMBRA_PATH, serve, layout_.root / "agent.out", std::chrono::seconds(30)), "");
  testing::TestPage page;
  ASSERT_EQ(page.Connect(port, kOrigin), 101);
  const testing::Json created = page.Call("create", {{"progid", "OSTREL.OstrelCtrl.1"}});
  ASSERT_TRUE(created.contains("result")) << created.dump();
  const std::string object = created["result"]["object"];
  const std::string record = "HEADER0_1=E1002\xC3\xB0TYPE=STAFF\xC3\xB0NAME=Tomas Brenner\xC3\xB0" "DEPT=Issuance";
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"ServerURL", "127.0.0.1"}, {"PORT", std::to_string(port_)}, {"UserID", kUser},
           {"UserPassword", kPassword}, {"DLLVERSION", "/employee.asp"}, {"FieldInfoList", record}}) {
    ASSERT_TRUE(page.Call("set", {{"object", object}, {"name", name}, {"value", value}}).contains("result")) << name;
  }
  page.Send({{"jsonrpc", "2.0"}, {"id", 100}, {"method", "call"}, {"params", {{"object", object}, {"name", "DoAPrint"}}}});

  // The application is up and printing: its window is listed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!WindowTable(layout_.RunDir() / "windows").FindByTitle("Korvel Kestrix")) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the production application did not start: "
                                                     << ReadAll(layout_.root / "agent.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ReadAll(inherited), "fds: 0 1 2\nblocked: 0000000000000000\nignored: 0000000000000000\n");

  agent.Kill();
  // Notifications sent before the kill come first; then the page sees its connection close.
  for (int message = 0; message < 100 && page.Read(); ++message) {
  }
  testing::SiteProcess next;
  EXPECT_EQ(next.Start(LUMBRA_PATH, serve, layout_.root / "next-agent.out", std::chrono::seconds(30)), "");
  EXPECT_EQ(next.Port(), port);
}

}  // namespace
}  // namespace lumbra
