// End to end through the print server: the sample page run by `lumbra run` against lumbra-site
// serving the sample site, the card-design and print-server stand-ins registered, and a private
// CUPS scheduler whose queues print to files or fail. The printed PDFs are read back with
// pdftotext; PrintStatus must follow what CUPS did with the jobs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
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
                           (layout_.root / "users.txt").string(), "--uploads", (layout_.root / "uploads").string()},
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

  fs::path Journal() const { return layout_.root / "journal.jsonl"; }
  std::string Output() const { return ReadAll(layout_.root / "lumbra.out"); }
  std::vector<nlohmann::json> Entries(const std::string& kind) const {
    std::vector<nlohmann::json> entries;
    std::ifstream in(Journal());
    for (std::string line; std::getline(in, line);) {
      const auto entry = nlohmann::json::parse(line);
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
  EXPECT_EQ(Entries("message").size(), 3u) << "one preview question per card, nothing else";
  EXPECT_TRUE(fs::exists(layout_.root / "drive_c/Carvix/Ini/carvix-colours.ini"));
  EXPECT_TRUE(fs::exists(layout_.root / "drive_c/Carvix/Projects/Staff/logo.png"));
  EXPECT_FALSE(fs::exists(layout_.root / "drive_c/Carvix/Projects/Staff/0.jpg")) << "photos go after each record";
}

TEST_F(PrintServerEndToEnd, JobsThatCupsAbortsGivePrintStatusZero) {
  ASSERT_EQ(RunPage(testing::PrivateCups::kFailingQueue), 0) << Output();
  EXPECT_NE(Output().find("PrintStatus 0"), std::string::npos) << Output();
  EXPECT_TRUE(PrintedTexts().empty());
  EXPECT_EQ(Entries("message").size(), 3u) << "the preview questions only: the jobs were sent and then aborted";
  const auto jobs = cups_->Run({"lpstat", "-W", "completed", "-o", testing::PrivateCups::kFailingQueue});
  EXPECT_EQ(std::count(jobs.output.begin(), jobs.output.end(), '\n'), 3) << jobs.output;
}

}  // namespace
}  // namespace lumbra
