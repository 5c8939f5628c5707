// End to end: the sample page quorra-save.js, run by `lumbra run`, selects two files and posts
// them to lumbra-site (a process, with a users file); the files the receiver stores equal the
// originals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <chrono>
#include <string>

#include "command.h"
#include "site_process.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;

using testing::ReadAll;
using testing::RunCommand;

// Each test gets its own temporary folder holding the site folder, a users file, the uploads
// folder and a workstation root named through LUMBRA_ROOT. SetUp starts lumbra-site and registers
// the Quorra module before any test body runs.
class DataSaveEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer becomes the
    // folder's name. A null result means no folder was made, and the ASSERT ends the setup.
    std::string pattern = (fs::temp_directory_path() / "lumbra-e2e-quorra-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    site_ = root_ / "site";
    fs::create_directories(site_);
    ::setenv("LUMBRA_ROOT", (root_ / "workstation").c_str(), 1);
    StartSite();
    // register writes the module's names into the workstation root's registry. A nonzero exit ends
    // the setup before any test body runs.
    ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) + " register " + QUORRA_MODULE_PATH + " >/dev/null"), 0);
  }

  void TearDown() override {
    // The site process is stopped first, then its folders are removed, so nothing is still writing
    // site.out or uploads while they are deleted.
    site_process_.Stop();
    fs::remove_all(root_);
  }

  void StartSite() {
    // One user line. The answers file in the first test logs in with the same name and word.
    std::ofstream(root_ / "users.txt") << "operator:cards2026\n";
    const std::string users = (root_ / "users.txt").string();
    const std::vector<std::string> arguments = {"--root", site_.string(), "--port", "0", "--users", users,
                                                "--uploads", (root_ / "uploads").string()};
    const std::string error =
        site_process_.Start(LUMBRA_SITE_PATH, arguments, root_ / "site.out", std::chrono::seconds(30));
    // Start returns an empty string on success and a description otherwise; the description is
    // shown if the assertion fails.
    ASSERT_EQ(error, "");
    port_ = site_process_.Port();
  }

  fs::path root_;
  fs::path site_;
  testing::SiteProcess site_process_;
  int port_ = 0;
};

TEST_F(DataSaveEndToEnd, APageSavesTwoFilesThatTheSiteStoresUnchanged) {
  // Two MiB plus 17 bytes, an odd size. Seed 7 makes the bytes the same on every run.
  std::string photo(2 * 1024 * 1024 + 17, '\0');
  std::mt19937 random(7);
  for (char& byte : photo) byte = static_cast<char>(random());  // 0xFE and 0xDE bytes included
  // Small, but it holds the 0xFE and 0xDE bytes that the form text escapes as separators. The
  // receiver must store file bytes as they are.
  const std::string signature = "\x89PNG signature \xFE\xDE";
  std::ofstream(root_ / "photo.jpg", std::ios::binary) << photo;
  std::ofstream(root_ / "signature.png", std::ios::binary) << signature;
  // The answers file gives the script UI its reply to the login prompt, which the journal check
  // below expects to have been shown.
  std::ofstream(root_ / "answers.txt") << "login operator cards2026\n";

  const fs::path output = root_ / "page.out";
  // Arguments after the page are HOST, PORT, PHOTO_FILE and SIGNATURE_FILE, the order that the
  // usage in the next test names. Output and errors both go to page.out for the messages below.
  const int status = RunCommand(std::string(LUMBRA_PATH) + " run --ui script --answers " + (root_ / "answers.txt").string() +
                         " --journal " + (root_ / "journal.jsonl").string() + " " + EXAMPLES_PATH +
                         "/pages/quorra-save.js 127.0.0.1 " + std::to_string(port_) + " " +
                         (root_ / "photo.jpg").string() + " " + (root_ / "signature.png").string() + " >" +
                         output.string() + " 2>&1");
  ASSERT_EQ(status, 0) << ReadAll(output);
  EXPECT_NE(ReadAll(output).find("quorra-save: answer: SUCCESS"), std::string::npos) << ReadAll(output);

  // The selection table goes in path order: photo.jpg before signature.png.
  const fs::path stored = root_ / "uploads" / "0001";
  // uploads/0001 is the first request the receiver stored. block-N follows the order of the
  // selection table.
  EXPECT_EQ(ReadAll(stored / "block-1.bin"), photo);
  EXPECT_EQ(ReadAll(stored / "block-2.bin"), signature);
  // The form text is what the page itself sets, not anything read from the two files.
  EXPECT_EQ(ReadAll(stored / "form.txt"), "ID=E1002&NAME=Tomas Brenner&DEPT=Issuance");
  // The originals stay: the page cleared its selection without deleting.
  EXPECT_TRUE(fs::exists(root_ / "photo.jpg"));
  const std::string journal = ReadAll(root_ / "journal.jsonl");
  // The journal records the prompts the UI showed; the login prompt must be among them.
  EXPECT_NE(journal.find("Enter your Network Password"), std::string::npos);
}

TEST_F(DataSaveEndToEnd, ThePageWithoutItsFilesShowsItsUsage) {
  const fs::path output = root_ / "page.out";
  const int status = RunCommand(std::string(LUMBRA_PATH) + " run --ui script " + EXAMPLES_PATH +
                                "/pages/quorra-save.js 127.0.0.1 " + std::to_string(port_) + " >" + output.string() +
                                " 2>&1");
  // Without its two files the page exits with status 1 before it posts anything.
  EXPECT_EQ(status, 1);
  EXPECT_NE(ReadAll(output).find(
                "Error: usage: lumbra run examples/pages/quorra-save.js HOST PORT PHOTO_FILE SIGNATURE_FILE [KEY]\n"),
            std::string::npos)
      << ReadAll(output);
  // The receiver would have created uploads/0001 for a first request, so its absence shows no
  // request reached it.
  EXPECT_FALSE(fs::exists(root_ / "uploads" / "0001")) << "nothing was posted";
}

TEST_F(DataSaveEndToEnd, TheModuleRegistersItsNamesAndVersionAndUnregisters) {
  // register in SetUp wrote these entries into the workstation root's class hive file.
  const fs::path classes = root_ / "workstation" / "registry" / "HKEY_CLASSES_ROOT.reg";
  const std::string registered = ReadAll(classes);
  // Checks the versioned name, the CurVer link, the version text, the Programmable key, the type
  // library name and the threading model.
  for (const char* text : {"[HKEY_CLASSES_ROOT\\Quorra.DataSave.1\\CLSID]", "[HKEY_CLASSES_ROOT\\Quorra.DataSave\\CurVer]",
                           "@=\"2.0.0.19\"", "\\Programmable]", "@=\"Quorra 1.0 Type Library\"",
                           "\"ThreadingModel\"=\"Apartment\""}) {
    EXPECT_NE(registered.find(text), std::string::npos) << text;
  }
  // unregister must remove every entry with the module's name from the same file.
  ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) + " unregister " + QUORRA_MODULE_PATH + " >/dev/null"), 0);
  EXPECT_EQ(ReadAll(classes).find("Quorra"), std::string::npos);
}

}  // namespace
}  // namespace lumbra
