// End to end through the print server: the sample page run by `lumbra run` against lumbra-site
// serving the sample site, the card-design and print-server stand-ins registered, and a private
// CUPS scheduler whose queues print to files or fail. The printed PDFs are read back with
// pdftotext; PrintStatus must follow what CUPS did with the jobs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "platform/base/root.h"
#include "private_cups.h"
#include "site_process.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::RunCommand;

constexpr char kUser[] = "operator";
constexpr char kPassword[] = "cards2026";

class PrintServerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lumbra-e2e-printserver-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    layout_.root = pattern;
    layout_.EnsureCreated();
    ::setenv("LUMBRA_ROOT", layout_.root.c_str(), 1);
    cups_ = std::make_unique<testing::PrivateCups>();
    std::ofstream(layout_.root / "users.txt") << kUser << ":" << kPassword << "\n";
    ASSERT_EQ(site_.Start(LUMBRA_SITE_PATH,
                          {"--root", std::string(EXAMPLES_PATH) + "/site", "--port", "0", "--users",
                           (layout_.root / "users.txt").string(), "--uploads", (layout_.root / "uploads").string(),
                           "--faults", Faults().string()},
                          layout_.root / "site.out", std::chrono::seconds(30)),
              "");
    for (const char* module : {OSTREL_MODULE_PATH, CARVIX_MODULE_PATH, PRINTSRV_MODULE_PATH}) {
      ASSERT_EQ(Lumbra(std::string("register ") + module), 0) << module;
    }
    fs::create_directories(layout_.root / "drive_c/Carvix/Projects");
    fs::create_directories(layout_.root / "drive_c/Carvix/Ini");
    ASSERT_EQ(Lumbra(R"(reg add 'HKLM\Software\Korvel\Carvix\Directories' /v Projects /d 'C:\Carvix\Projects')"), 0);
    ASSERT_EQ(Lumbra(R"(reg add 'HKLM\Software\Korvel\Carvix\Directories' /v IniFiles /d 'C:\Carvix\Ini')"), 0);
    ASSERT_EQ(Lumbra(R"(reg add 'HKLM\Software\Korvel\Lumbra' /v CardCompletionStatusOn /t REG_DWORD /d 1)"), 0);
    ASSERT_EQ(Lumbra(R"(reg add 'HKLM\Software\Korvel\Lumbra' /v CardCompletionTimeOut /t REG_DWORD /d 30)"), 0);
  }

  void TearDown() override {
    site_.Stop();
    cups_.reset();
    fs::remove_all(layout_.root);
  }

  // Under the sanitizers the host meets fontconfig's one-time configuration leak when it draws
  // cards (see fontconfig_leak_suppression.cpp); without them these variables are not read.
  int Lumbra(const std::string& arguments) const {
    const fs::path suppressions = layout_.root / "lsan.supp";
    if (!fs::exists(suppressions)) std::ofstream(suppressions) << "leak:FcInitLoadConfigAndFonts\n";
    return RunCommand("ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions=" +
                      suppressions.string() + " " + std::string(LUMBRA_PATH) + " " + arguments + " >>" + (layout_.root / "lumbra.out").string() + " 2>&1");
  }

  // The sample page with the scripted UI answering every preview question with yes.
  int RunPage(const std::string& printer = "") const {
    std::ofstream(layout_.root / "answers.txt") << "yes\nyes\nyes\n";
    return Lumbra("run --ui script --answers " + (layout_.root / "answers.txt").string() + " --journal " +
                  Journal().string() + " " + EXAMPLES_PATH + "/pages/ostrel-printserver.js 127.0.0.1 " +
                  std::to_string(site_.Port()) + " " + kUser + " " + kPassword + " " + printer);
  }

  // One card without preview on `printer` (tests/e2e_print/one_card_page.js).
  int RunOneCard(const std::string& printer) const {
    return Lumbra("run --ui script --journal " + Journal().string() + " " + ONE_CARD_PAGE_PATH + " 127.0.0.1 " +
                  std::to_string(site_.Port()) + " " + kUser + " " + kPassword + " " + printer);
  }
  // What the page printed after "PrintStatus " and after "PrintOutcome " (the last run's).
  std::string PrintStatus() const { return LastLineAfter("PrintStatus "); }
  nlohmann::json PrintOutcome() const {
    const std::string text = LastLineAfter("PrintOutcome ");
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
  }
  std::string LastLineAfter(const std::string& prefix) const {
    const std::string output = Output();
    const std::size_t at = output.rfind("\n" + prefix);
    if (at == std::string::npos) return "";
    const std::size_t start = at + 1 + prefix.size();
    return output.substr(start, output.find('\n', start) - start);
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& entry : Entries("message")) texts.push_back(entry.at("text"));
    return texts;
  }
  // The jobs CUPS keeps for a queue ("lpstat -W all -o QUEUE"), one line each.
  std::size_t JobCount(const std::string& queue) const {
    const auto jobs = cups_->Run({"lpstat", "-W", "all", "-o", queue});
    return static_cast<std::size_t>(std::count(jobs.output.begin(), jobs.output.end(), '\n'));
  }
  // Waits, bounded, until the journal holds an entry of `kind` whose text contains `part`.
  bool JournalShows(const std::string& kind, const std::string& part, std::chrono::seconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      if (fs::exists(Journal())) {
        for (const auto& entry : Entries(kind)) {
          if (entry.at("text").get<std::string>().find(part) != std::string::npos) return true;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  fs::path Faults() const { return layout_.root / "faults.jsonl"; }
  fs::path Journal() const { return layout_.root / "journal.jsonl"; }
  std::string Output() const { return ReadAll(layout_.root / "lumbra.out"); }
  std::vector<nlohmann::json> Entries(const std::string& kind) const {
    std::vector<nlohmann::json> entries;
    std::ifstream in(Journal());
    for (std::string line; std::getline(in, line);) {
      const auto entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_discarded()) continue;  // a line still being written
      if (entry.at("kind") == kind) entries.push_back(entry);
    }
    return entries;
  }

  // The documents CUPS printed on the file queue, in job order, as text.
  std::vector<std::string> PrintedTexts() const {
    std::vector<fs::path> pdfs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(cups_->Printed(), error)) {
      if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path());
    }
    std::sort(pdfs.begin(), pdfs.end());
    std::vector<std::string> texts;
    for (const fs::path& pdf : pdfs) {
      const fs::path text = pdf.string() + ".txt";
      EXPECT_EQ(RunCommand("pdftotext '" + pdf.string() + "' '" + text.string() + "'"), 0);
      texts.push_back(ReadAll(text));
    }
    return texts;
  }

  RootLayout layout_;
  std::unique_ptr<testing::PrivateCups> cups_;
  testing::SiteProcess site_;
};

TEST_F(PrintServerEndToEnd, TheSamplePagePrintsEachPreviewedCardThroughCups) {
  ASSERT_EQ(RunPage(), 0) << Output();
  EXPECT_NE(Output().find("PrintStatus 1"), std::string::npos) << Output();

  const std::vector<std::string> texts = PrintedTexts();
  ASSERT_EQ(texts.size(), 3u) << Output();
  for (const char* value : {"Lindqvist", "Ana", "1001", "4 Harbour Lane", "Flat 2", "Norrvik", "Records"}) {
    EXPECT_NE(texts[0].find(value), std::string::npos) << value << " in\n" << texts[0];
  }
  EXPECT_NE(texts[2].find("Okonjo"), std::string::npos) << texts[2];

  std::vector<std::string> pictures;
  for (const auto& entry : Entries("picture")) pictures.push_back(entry.at("caption"));
  EXPECT_EQ(pictures.size(), 6u) << "front and back of each of three cards";
  const std::vector<std::string> messages = MessageTexts();
  EXPECT_EQ(messages.size(), 3u) << "one preview question per card, nothing else:\n" << ::testing::PrintToString(messages);
  EXPECT_TRUE(fs::exists(layout_.root / "drive_c/Carvix/Ini/carvix-colours.ini"));
  EXPECT_TRUE(fs::exists(layout_.root / "drive_c/Carvix/Projects/Staff/logo.png"));
  EXPECT_FALSE(fs::exists(layout_.root / "drive_c/Carvix/Projects/Staff/0.jpg")) << "photos go after each record";
}

TEST_F(PrintServerEndToEnd, JobsThatCupsAbortsGivePrintStatusZero) {
  ASSERT_EQ(RunPage(testing::PrivateCups::kFailingQueue), 0) << Output();
  EXPECT_NE(Output().find("PrintStatus 0"), std::string::npos) << Output();
  EXPECT_TRUE(PrintedTexts().empty());
  // The preview questions, and once for the run the reason the jobs were aborted.
  const std::vector<std::string> messages = MessageTexts();
  ASSERT_EQ(messages.size(), 4u) << Output();
  EXPECT_EQ(messages[1].rfind("The card was not printed: lumbra-fail could not print the card", 0), 0u) << messages[1];
  const auto jobs = cups_->Run({"lpstat", "-W", "completed", "-o", testing::PrivateCups::kFailingQueue});
  EXPECT_EQ(std::count(jobs.output.begin(), jobs.output.end(), '\n'), 3) << jobs.output;
}

// The web site answers the login but drops every request for the card design: no job may be
// left in CUPS, and the page must not read "printed".
TEST_F(PrintServerEndToEnd, ADesignTheSiteCannotServeGivesPrintStatusZeroAndNoJob) {
  std::ofstream(Faults()) << R"({"path": "/ZELCOR/PROJECTS/*", "drop": true})" << "\n"
                          << R"({"path": "/CARVIX/PROJECTS/*", "drop": true})" << "\n";
  ASSERT_EQ(RunOneCard(testing::PrivateCups::kFileQueue), 0) << Output();
  EXPECT_EQ(PrintStatus(), "0") << Output();
  EXPECT_EQ(PrintOutcome()["outcome"], "not printed") << Output();
  EXPECT_EQ(JobCount(testing::PrivateCups::kFileQueue), 0u);
  EXPECT_FALSE(MessageTexts().empty()) << "the operator is told why";
}

// A paused queue holds the job past the time limit: it is cancelled before the page hears 0,
// so resuming the queue prints nothing.
TEST_F(PrintServerEndToEnd, AJobGivenUpOnAPausedQueueIsCancelledAndNeverPrints) {
  ASSERT_EQ(Lumbra(R"(reg add 'HKLM\Software\Korvel\Lumbra' /v CardCompletionTimeOut /t REG_DWORD /d 2 /f)"), 0);
  ASSERT_EQ(RunOneCard(testing::PrivateCups::kStoppedQueue), 0) << Output();
  EXPECT_EQ(PrintStatus(), "0") << Output();
  EXPECT_EQ(PrintOutcome()["outcome"], "not printed") << Output();
  const std::vector<std::string> messages = MessageTexts();
  ASSERT_EQ(messages.size(), 1u) << Output();
  EXPECT_NE(messages[0].find("lumbra-stopped is paused"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("no card will come out"), std::string::npos) << messages[0];
  const auto canceled = cups_->Run({"lpstat", "-W", "completed", "-o", testing::PrivateCups::kStoppedQueue});
  EXPECT_EQ(std::count(canceled.output.begin(), canceled.output.end(), '\n'), 1) << canceled.output;

  // Resumed, the queue prints a marker job; a card job left queued would have printed before it.
  ASSERT_EQ(cups_->Run({"cupsenable", testing::PrivateCups::kStoppedQueue}).status, 0);
  const fs::path marker = layout_.root / "marker.txt";
  std::ofstream(marker) << "marker\n";
  ASSERT_EQ(cups_->Run({"lp", "-d", testing::PrivateCups::kStoppedQueue, marker.string()}).status, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::string> printed;
  while (printed.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& entry : fs::directory_iterator(cups_->Printed())) {
      if (entry.path().extension() == ".pdf") printed.push_back(ReadAll(entry.path()));
    }
  }
  EXPECT_EQ(printed, std::vector<std::string>{"marker\n"}) << "the marker alone, once the queue was resumed";
}

// A printer out of cards: the page sees CUPS's reason in plain words while the control waits,
// and the card once the printer has cards again.
TEST_F(PrintServerEndToEnd, APrinterOutOfCardsIsShownWhileTheCardWaitsThenPrints) {
  const fs::path go = layout_.root / "cards-loaded";
  std::ofstream(cups_->Folder() / "bin/backend/empty") << R"(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct empty "Unknown" "Out of cards until loaded"'; exit 0; fi
dir="${DEVICE_URI#empty:}"
echo "STATE: +media-empty-error" >&2
echo "INFO: Load cards" >&2
i=0
while [ ! -e ")" << go.string() << R"(" ] && [ $i -lt 900 ]; do sleep 0.1; i=$((i+1)); done
echo "STATE: -media-empty-error" >&2
if [ -n "$6" ]; then cp "$6" "$dir/job-$1.pdf"; else cat > "$dir/job-$1.pdf"; fi
)";
  fs::permissions(cups_->Folder() / "bin/backend/empty", fs::perms::owner_all);
  ASSERT_EQ(cups_->Run({"lpadmin", "-p", "CardPrinter-1", "-E", "-v", "empty:" + cups_->Printed().string(), "-m",
                        "raw"}).status, 0);

  auto run = std::async(std::launch::async, [this] { return RunOneCard("CardPrinter-1"); });
  const bool seen = JournalShows("status", "CardPrinter-1 is out of cards: load cards", std::chrono::seconds(60));
  std::ofstream(go) << "loaded\n";
  ASSERT_EQ(run.get(), 0) << Output();
  ASSERT_TRUE(seen) << "the reason while waiting\n" << ReadAll(Journal());
  EXPECT_EQ(PrintStatus(), "1") << Output();
  EXPECT_EQ(PrintOutcome()["outcome"], "printed") << Output();
  EXPECT_TRUE(MessageTexts().empty()) << Output();
  EXPECT_EQ(PrintedTexts().size(), 1u);
}

// Faults the print server knows the reason of: the page gets PrintStatus 0 and CUPS's words,
// not "Unspecified error" or silence.
TEST_F(PrintServerEndToEnd, PrintServerFaultsGivePrintStatusZeroWithCupsReason) {
  struct Case {
    const char* name;
    std::string printer;
    bool stop_scheduler;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"failing backend", testing::PrivateCups::kFailingQueue, false,
       {"The card was not printed: lumbra-fail could not print the card", "this printer always fails"}},
      {"rejecting queue", testing::PrivateCups::kRejectingQueue, false,
       {"lumbra-reject does not accept jobs", "not accepting jobs"}},
      {"stopped scheduler", testing::PrivateCups::kFileQueue, true, {"cannot be reached"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Journal());
    if (c.stop_scheduler) cups_.reset();
    ASSERT_EQ(RunOneCard(c.printer), 0) << Output();
    EXPECT_EQ(PrintStatus(), "0") << Output();
    EXPECT_EQ(PrintOutcome()["outcome"], "not printed") << Output();
    const std::vector<std::string> messages = MessageTexts();
    ASSERT_EQ(messages.size(), 1u) << Output();
    for (const std::string& word : c.words) EXPECT_NE(messages[0].find(word), std::string::npos) << messages[0];
    EXPECT_EQ(messages[0].find("Unspecified error"), std::string::npos) << messages[0];
  }
}

}  // namespace
}  // namespace lumbra
