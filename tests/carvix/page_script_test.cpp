// The example page scripts the card-design objects by their readable names through the real
// `lumbra` host: the design walk it prints and the previews it shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "command.h"
#include "temp_root.h"

namespace lumbra {
namespace {

using testing::ReadAll;

TEST(CarvixPage, AnExamplePageWalksTheDesignAndShowsBothSides) {
  const testing::TempRoot folder;
  // Under the sanitizers the host meets fontconfig's one-time leak too (see
  // fontconfig_leak_suppression.cpp); without them these variables are not read.
  folder.Write("lsan.supp", "leak:FcInitLoadConfigAndFonts\n");
  const std::string run = "cd '" + folder.Path().string() +
                          "' && ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions=lsan.supp"
                          " LUMBRA_ROOT='" + (folder.Path() / "root").string() + "' '" LUMBRA_BINARY "' ";
  const auto lumbra = [&](const std::string& args) {
    return testing::RunCommand(run + args + " >out.txt 2>err.txt </dev/null");
  };
  ASSERT_EQ(lumbra("register '" CARVIX_MODULE_PATH "'"), 0) << ReadAll(folder.Path() / "err.txt");
  ASSERT_EQ(lumbra("reg add 'HKLM\\Software\\Korvel\\Carvix\\Directories' /v Projects /d '" EXAMPLES_DIR
                   "/carvix/Projects'"),
            0)
      << ReadAll(folder.Path() / "err.txt");
  ASSERT_EQ(lumbra("run --ui script --journal journal.jsonl '" EXAMPLES_DIR "/pages/carvix-card.js' '" EXAMPLES_DIR
                   "/site/photos/E1003.jpg'"),
            0)
      << ReadAll(folder.Path() / "err.txt");

  const std::string out = ReadAll(folder.Path() / "out.txt");
  EXPECT_NE(out.find("1 Title type 3\n10 Surname type 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("40 Addr type 6 parts Line1 Line2 Town\n"), std::string::npos) << out;
  EXPECT_NE(out.find("back side: true"), std::string::npos) << out;
  const std::string journal = ReadAll(folder.Path() / "journal.jsonl");
  std::vector<std::string> pictures;
  std::istringstream lines(journal);
  for (std::string line; std::getline(lines, line);) {
    const auto entry = nlohmann::json::parse(line);
    if (entry["kind"] == "picture") pictures.push_back(entry["caption"]);
  }
  EXPECT_EQ(pictures, (std::vector<std::string>{"Preview: front", "Preview: back"})) << journal;
}

}  // namespace
}  // namespace lumbra
