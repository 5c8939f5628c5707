// The programs started as a person starts them, with arguments that are wrong or incomplete:
// each names what is wrong and exits without serving.
#include <gtest/gtest.h>

#include <string>

#include "command.h"
#include "temp_root.h"

namespace lumbra::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs `command` in the root with LUMBRA_ROOT set, its stderr kept.
Outcome RunIn(const TempRoot& root, const std::string& command) {
  const std::filesystem::path err_file = root.Path() / "err.txt";
  const std::string line = "cd '" + root.Path().string() + "' && LUMBRA_ROOT='" + root.Path().string() + "' " +
                           command + " >/dev/null 2>'" + err_file.string() + "' </dev/null";
  const int status = RunCommand(line);
  return {status, ReadAll(err_file)};
}

TEST(SiteArguments, ABadPortNamesTheOptionAndTheValue) {
  TempRoot root;
  for (const char* port : {"abc", "80x", "-1", "65536", "99999999999", ""}) {
    const Outcome run = RunIn(root, std::string(LUMBRA_SITE_PATH) + " --root . --port '" + port + "'");
    EXPECT_EQ(run.status, 2) << port;
    EXPECT_EQ(run.err.rfind("lumbra-site: --port takes a number from 0 to 65535 (0: any free port), not \"" +
                                std::string(port) + "\"\n",
                            0),
              0u)
        << run.err;
  }
}

// Started by its own name, the data folder is the program's folder; a folder without cards
// gets a warning. A login mismatch then ends the program before it serves.
TEST(KestrixArguments, ADataFolderWithoutCardsIsWarnedAbout) {
  TempRoot root;
  root.Write("empty/kestrix-sim.ini", "[Login]\nUser=clerk\n");
  root.Write("kx/links/BADGE.LNK", "CardName=BADGE.CDF\n");
  root.Write("kx/kestrix-sim.ini", "[Login]\nUser=clerk\n");
  const Outcome empty = RunIn(root, std::string(KESTRIX_SIM_PATH) + " --data empty -Nnobody");
  EXPECT_EQ(empty.status, 3);
  EXPECT_NE(empty.err.find("warning: the data folder " + (root.Path() / "empty").string() +
                           " holds no links or cards folder"),
            std::string::npos)
      << empty.err;
  const Outcome filled = RunIn(root, std::string(KESTRIX_SIM_PATH) + " --data kx -Nnobody");
  EXPECT_EQ(filled.status, 3);
  EXPECT_EQ(filled.err.find("warning"), std::string::npos) << filled.err;

  // Found on PATH by its bare name: the folder it was found in, not the current folder.
  root.Write("bin/kestrix-sim.ini", "[Login]\nUser=clerk\n");
  std::filesystem::copy_file(KESTRIX_SIM_PATH, root.Path() / "bin" / "kestrix-sim");
  const Outcome by_name = RunIn(root, "PATH='" + (root.Path() / "bin").string() + "':\"$PATH\" kestrix-sim -Nnobody");
  EXPECT_EQ(by_name.status, 3);
  EXPECT_NE(by_name.err.find("warning: the data folder " + (root.Path() / "bin").string() + " holds"), std::string::npos)
      << by_name.err;
}

}  // namespace
}  // namespace lumbra::testing
