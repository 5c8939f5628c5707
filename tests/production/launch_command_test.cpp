#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "link_fixture.h"
#include "production/launcher.h"

namespace lumbra {
namespace {

class LaunchCommandTest : public testing::LinkFixture {
 protected:
  void Ini(const std::string& name, const std::string& text) {
    std::ofstream(layout_.SystemDir() / name) << text;
  }
  LaunchCommand Build(std::string user = "", std::string password = "") {
    user_ = std::move(user);
    password_ = std::move(password);
    return BuildLaunchCommand(*services_, layout_.SystemFolder(), user_, password_);
  }
  std::string user_, password_;
};

TEST_F(LaunchCommandTest, NoIniMeansNoCommandAndDefaultTimeLimit) {
  EXPECT_EQ(Build().command_line, "");
  EXPECT_EQ(user_, "") << "the login defaults only apply when the application is found";
  EXPECT_EQ(ReadLinkTimeout(*services_, layout_.SystemFolder()), 15000u);
}

TEST_F(LaunchCommandTest, KxIniWinsOverKxxIni) {
  Ini("KX.INI", "[SYSTEM]\nKXDataPath=C:\\KX\n[DDE]\nKXServerDDETimeout=30000\n");
  Ini("kxx.ini", "[SYSTEM]\nKXDataPath=C:\\KXX\n[DDE]\nKXServerDDETimeout=45000\n");
  LaunchCommand launch = Build("OPERATOR", "SECRET");
  EXPECT_EQ(launch.command_line, "C:\\KX\\KX.exe -I -NOPERATOR -PSECRET -S");
  EXPECT_EQ(launch.production_data_folder, "C:\\KX");
  EXPECT_EQ(ReadLinkTimeout(*services_, layout_.SystemFolder()), 30000u);
}

TEST_F(LaunchCommandTest, KxpePathTakesNoLogin) {
  Ini("kx.ini", "[SYSTEM]\nKxpePath=D:\\KXPE\nKXDataPath=C:\\KX\n");
  LaunchCommand launch = Build();
  EXPECT_EQ(launch.command_line, "D:\\KXPE\\KXPE.exe");
  EXPECT_EQ(launch.production_data_folder, "D:\\KXPE");
}

TEST_F(LaunchCommandTest, KxxIniWithLoginDefaults) {
  Ini("kxx.ini", "[system]\nkxdatapath=C:\\Kestrix Data\n[dde]\nKXServerDDETimeout=250ms\n");
  LaunchCommand launch = Build();
  EXPECT_EQ(launch.command_line, "C:\\Kestrix Data\\KXX.exe -I -NZIDEZ -PZIDEZ -S") << "values are used as read";
  EXPECT_EQ(user_, "ZIDEZ");
  EXPECT_EQ(password_, "ZIDEZ");
  EXPECT_EQ(ReadLinkTimeout(*services_, layout_.SystemFolder()), 250u);
}

TEST_F(LaunchCommandTest, TimeLimitValues) {
  struct Case {
    std::string value;
    std::uint32_t limit;
  };
  for (const Case& c : {Case{"", 15000}, Case{"none", 0}, Case{"0", 0}, Case{"99999999999", 4294967295u}}) {
    Ini("kx.ini", "[DDE]\nKXServerDDETimeout=" + c.value + "\n");
    EXPECT_EQ(ReadLinkTimeout(*services_, layout_.SystemFolder()), c.limit) << c.value;
  }
}

TEST_F(LaunchCommandTest, StartWaitValues) {
  struct Case {
    std::string ini;
    std::uint32_t wait;
  };
  for (const Case& c : {Case{"[SYSTEM]\nKXDataPath=C:\\KX\n", kDefaultStartWaitMs},  // one connect wait
                        Case{"[DDE]\nKXStartWait=60000\n", 60000}, Case{"[DDE]\nKXStartWait=0\n", 0},
                        Case{"[dde]\nkxstartwait=2500ms\n", 2500},
                        Case{"[SYSTEM]\nKxpePath=D:\\KXPE\n[DDE]\nKXStartWait=9000\n", 9000}}) {
    Ini("kx.ini", c.ini);
    EXPECT_EQ(Build().start_wait_ms, c.wait) << c.ini;
  }
}

// The command line keeps its form; the reason names the file, for the cache places to refuse
// with (instead of leading to the drive's root: "\links\BADGE.LNK contains an invalid path").
TEST_F(LaunchCommandTest, IniWithoutDataPathStartsWithTheBackslashAndSaysWhy) {
  Ini("kx.ini", "garbage\n[SYSTEM]\n");
  const LaunchCommand launch = Build();
  EXPECT_EQ(launch.command_line, "\\KX.exe -I -NZIDEZ -PZIDEZ -S");
  const std::string problem = layout_.SystemFolder() +
                              "kx.ini names no data folder of the production application (KxpePath and KXDataPath "
                              "are missing or empty in [SYSTEM])";
  EXPECT_EQ(launch.data_folder_problem, problem);
  Ini("kx.ini", "[SYSTEM]\nKXDataPath=C:\\KX\n");
  EXPECT_EQ(Build().data_folder_problem, "");
}

TEST(CommandLineForDisplay, MasksThePasswordOnly) {
  const struct {
    const char* command_line;
    const char* shown;
  } cases[] = {
      {"C:\\KX\\KX.exe -I -Nop -Pse cret -S", "C:\\KX\\KX.exe -I -Nop -P***** -S"},
      {"C:\\KX\\KX.exe -I -Nop -P -S", "C:\\KX\\KX.exe -I -Nop -P***** -S"},
      {"D:\\KXPE\\KXPE.exe", "D:\\KXPE\\KXPE.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineForDisplay(c.command_line), c.shown) << c.command_line;
}

}  // namespace
}  // namespace lumbra
