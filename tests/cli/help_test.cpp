// Every installed program asked for help: it prints its help and exits 0, and asking changes
// nothing (no workstation root, no scheduler, no file anywhere in its home or temporary folder).
// An unknown option gets the usage line and exit status 2, and changes nothing either.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"
#include "temp_root.h"

namespace lumbra::testing {
namespace {

namespace fs = std::filesystem;

struct Program {
  const char* path;
  std::vector<std::string> help;  // the words that ask for help
  const char* usage_line;         // how its usage begins
};

const std::vector<Program>& Programs() {
  static const std::vector<Program> programs = {
      {LUMBRA_PATH, {"--help"}, "Usage:\n  lumbra run"},
      {LUMBRA_PATH, {"-h"}, "Usage:\n  lumbra run"},
      {LUMBRA_PATH, {"agent", "--help"}, "Usage:\n  lumbra agent"},
      {LUMBRA_PATH, {"agent", "allow", "--help"}, "Usage:\n  lumbra agent"},
      {LUMBRA_PATH, {"reg", "/?"}, "Usage:"},
      {LUMBRA_PATH, {"run", "--help"}, "Usage:\n  lumbra run"},
      {LUMBRA_PATH, {"setup", "--help"}, "Usage:\n  lumbra setup"},
      {LUMBRA_SITE_PATH, {"--help"}, "usage: lumbra-site"},
      {KESTRIX_SIM_PATH, {"--help"}, "usage: kestrix-sim"},
      {PRIVATE_CUPS_PATH, {"--help"}, "usage: lumbra-private-cups"},
  };
  return programs;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with nothing of the caller's environment but PATH: an empty home, an empty
// temporary folder, no workstation root named. The output goes outside both folders.
Outcome RunBare(const TempRoot& scratch, const std::string& program, const std::vector<std::string>& words) {
  std::string line = "cd '" + (scratch.Path() / "home").string() + "' && env -i PATH=/usr/bin:/bin HOME='" +
                     (scratch.Path() / "home").string() + "' TMPDIR='" + (scratch.Path() / "tmp").string() + "' '" +
                     program + "'";
  for (const std::string& word : words) line += " '" + word + "'";
  line += " >'" + (scratch.Path() / "out.txt").string() + "' 2>'" + (scratch.Path() / "err.txt").string() +
          "' </dev/null";
  const int status = RunCommand(line, std::chrono::seconds(60));
  return {status, ReadAll(scratch.Path() / "out.txt"), ReadAll(scratch.Path() / "err.txt")};
}

std::vector<std::string> Contents(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path().string());
  return found;
}

// Processes still running with this home: whatever the program left behind inherited it.
std::vector<std::string> ProcessesWithHome(const fs::path& home) {
  const std::string wanted = "HOME=" + home.string();
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(environ, variable, '\0');) {
      if (variable == wanted) found.push_back(entry.path().filename().string());
    }
  }
  return found;
}

std::string Described(const Program& program, const std::vector<std::string>& words) {
  std::string text = fs::path(program.path).filename().string();
  for (const std::string& word : words) text += " " + word;
  return text;
}

TEST(ProgramHelp, PrintsHelpExitsZeroAndChangesNothing) {
  for (const Program& program : Programs()) {
    SCOPED_TRACE(Described(program, program.help));
    TempRoot scratch;
    fs::create_directories(scratch.Path() / "home");
    fs::create_directories(scratch.Path() / "tmp");
    const Outcome run = RunBare(scratch, program.path, program.help);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(program.usage_line, 0), 0u) << run.out;
    EXPECT_GT(run.out.size(), 200u) << "a help that explains, not only a usage line:\n" << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Contents(scratch.Path() / "home"), std::vector<std::string>{});
    EXPECT_EQ(Contents(scratch.Path() / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(ProcessesWithHome(scratch.Path() / "home"), std::vector<std::string>{});
  }
}

// The programs' own options, and the commands that check theirs before opening a root (the
// agent's and reg's are checked in the workstation root they work on).
TEST(ProgramHelp, AnUnknownOptionGetsTheUsageLineAndChangesNothing) {
  for (const Program& program : Programs()) {
    const std::string& command = program.help.front();
    if (program.help.size() > 2 || (command != "--help" && command != "run" && command != "setup")) continue;
    std::vector<std::string> words(program.help.begin(), program.help.end() - 1);
    words.push_back("--no-such-option");
    SCOPED_TRACE(Described(program, words));
    TempRoot scratch;
    fs::create_directories(scratch.Path() / "home");
    fs::create_directories(scratch.Path() / "tmp");
    const Outcome run = RunBare(scratch, program.path, words);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(program.usage_line), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--no-such-option"), std::string::npos) << run.err;
    EXPECT_EQ(Contents(scratch.Path() / "home"), std::vector<std::string>{});
    EXPECT_EQ(Contents(scratch.Path() / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(ProcessesWithHome(scratch.Path() / "home"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace lumbra::testing
