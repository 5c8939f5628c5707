/*
 * Tests how the workstation root is chosen from environment variables, which folders lie below it,
 * and the permission and ownership checks that EnsureCreated applies. ScopedEnvironment sets
 * variables for one test or table row and puts them back when it goes out of scope. Refusal turns
 * EnsureCreated's exception into its message, so tests can search that message for expected
 * wording. The last test checks that environment values come back as component text, while the
 * host variant returns the raw bytes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "platform/base/root.h"
#include "row_source.h"
#include "temp_root.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using testing::kOurs;
using testing::kPlatform;
using testing::RowSource;

// Sets environment variables for one test and restores them afterwards.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    // Each saved name gets its old value back, and a name that was unset before is removed again.
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first Set of a name records the old value, so setting a name twice still restores
    // what it held before the first Set.
    if (!saved_.contains(name)) {
      const char* old = getenv(name.c_str());
      // nullopt records that the variable was absent, which is kept apart from a variable set to
      // "".
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(RootLayout, TheRootComesFromTheEnvironment) {
  // LUMBRA_ROOT is ours; the rest is the host's rule for a user's data folder.
  const struct {
    // nullopt unsets a variable and "" sets it empty. A non-empty LUMBRA_ROOT wins; otherwise an
    // absolute XDG_DATA_HOME gives <it>/lumbra, and anything else gives HOME/.local/share/lumbra.
    std::optional<std::string> lumbra_root, xdg_data_home, home;
    std::string expected;
    RowSource source;
  } cases[] = {
      {"/srv/ws", "/data", "/home/op", "/srv/ws", kOurs},
      {"", "/data", "/home/op", "/data/lumbra", kOurs},  // an empty LUMBRA_ROOT counts as unset
      {std::nullopt, std::nullopt, "/home/op", "/home/op/.local/share/lumbra", kPlatform},
      {std::nullopt, "", "/home/op", "/home/op/.local/share/lumbra", kPlatform},
      // Ignored, as the rules say.
      {std::nullopt, "relative/data", "/home/op", "/home/op/.local/share/lumbra", kPlatform},
  };
  for (const auto& c : cases) {
    // The environment is scoped to one row, so each row's variables are restored before the next
    // row sets its own.
    ScopedEnvironment environment;
    environment.Set("LUMBRA_ROOT", c.lumbra_root);
    environment.Set("XDG_DATA_HOME", c.xdg_data_home);
    environment.Set("HOME", c.home);
    EXPECT_EQ(RootLayout::FromEnvironment().root, fs::path(c.expected)) << c.expected << " " << c.source;
  }
}

TEST(RootLayout, FoldersBelowTheRoot) {
  const RootLayout layout{"/srv/ws"};
  EXPECT_EQ(layout.SystemDir(), "/srv/ws/system");
  EXPECT_EQ(layout.RegistryDir(), "/srv/ws/registry");
  EXPECT_EQ(layout.RunDir(), "/srv/ws/run");
  EXPECT_EQ(layout.DriveDir('C'), "/srv/ws/drive_c");
  EXPECT_EQ(layout.DriveDir('x'), "/srv/ws/drive_x");
  // Unlike SystemDir, SystemFolder ends in a backslash.
  EXPECT_EQ(layout.SystemFolder(), "/srv/ws/system\\");
  // Component text is Windows-1252: é in the host's UTF-8 becomes one byte.
  EXPECT_EQ((RootLayout{"/srv/jos\xC3\xA9"}.SystemFolder()), "/srv/jos\xE9/system\\");
}

TEST(RootLayout, EnsureCreatedMakesTheFoldersForTheOwnerOnly) {
  testing::TempRoot temp;
  const RootLayout layout{temp.Path() / "ws"};
  layout.EnsureCreated();
  for (const fs::path& folder :
       {layout.root, layout.SystemDir(), layout.RegistryDir(), layout.RunDir(), layout.DriveDir('c')}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    // Masking with perms::all keeps only the permission bits, so this expects exactly owner read,
    // write and execute.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
  layout.EnsureCreated();  // a second time is harmless

  temp.Write("blocked", "a file where the root should be");
  // A regular file where the root should be makes EnsureCreated throw instead of creating the
  // folder.
  EXPECT_THROW((RootLayout{temp.Path() / "blocked"}.EnsureCreated()), std::runtime_error);
}

// The message of EnsureCreated's refusal, or "" when it accepted the root.
std::string Refusal(const RootLayout& layout) {
  try {
    layout.EnsureCreated();
    return {};
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

TEST(RootLayout, AFolderOthersCanWriteIsRefusedWithTheFix) {
  // "" stands for the root itself. drive_d is not among the folders EnsureCreated makes, but it is
  // created below, so a drive folder that exists is checked too.
  for (const char* spoiled : {"", "system", "registry", "run", "drive_c", "drive_d"}) {
    for (const fs::perms extra : {fs::perms::group_write, fs::perms::others_write}) {
      testing::TempRoot temp;
      const RootLayout layout{temp.Path() / "ws"};
      layout.EnsureCreated();
      const fs::path folder = spoiled[0] == '\0' ? layout.root : layout.root / spoiled;
      SCOPED_TRACE(folder.string());
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all | extra);
      const std::string refusal = Refusal(layout);
      EXPECT_NE(refusal.find(folder.string() + " is writable by group or others"), std::string::npos) << refusal;
      EXPECT_NE(refusal.find("chmod go-w '" + folder.string() + "'"), std::string::npos) << refusal;
      // Putting the mode back to owner-only makes the same layout accepted, which shows the
      // refusal came from the permission alone.
      fs::permissions(folder, fs::perms::owner_all);
      EXPECT_EQ(Refusal(layout), "");
    }
  }
  // Readable by everyone is the operator's choice; only writing is refused.
  testing::TempRoot temp;
  const RootLayout layout{temp.Path() / "ws"};
  layout.EnsureCreated();
  fs::permissions(layout.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(Refusal(layout), "");
}

TEST(RootLayout, AFolderAnotherUserOwnsIsRefused) {
  // Giving a folder to another user needs root, so the test is skipped for any other user.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  constexpr uid_t kNobody = 65534;
  for (const char* spoiled : {"", "registry", "drive_c"}) {
    testing::TempRoot temp;
    const RootLayout layout{temp.Path() / "ws"};
    layout.EnsureCreated();
    const fs::path folder = spoiled[0] == '\0' ? layout.root : layout.root / spoiled;
    SCOPED_TRACE(folder.string());
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    const std::string refusal = Refusal(layout);
    EXPECT_NE(refusal.find("the workstation folder " + folder.string() + " belongs to "), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("Fix: chown "), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("or set LUMBRA_ROOT to a folder of your own"), std::string::npos) << refusal;
  }
}

TEST(Environment, VariablesComeFromTheProcessAsComponentText) {
  ScopedEnvironment environment;
  environment.Set("LUMBRA_TEST_TEMP", "/tmp/jos\xC3\xA9");
  environment.Set("LUMBRA_TEST_UNSET", std::nullopt);
  // é arrives as two UTF-8 bytes and comes back as one byte, while GetHostEnvironment returns the
  // bytes unchanged; an unset variable reads as "".
  EXPECT_EQ(GetEnvironment("LUMBRA_TEST_TEMP"), "/tmp/jos\xE9");
  EXPECT_EQ(GetHostEnvironment("LUMBRA_TEST_TEMP"), "/tmp/jos\xC3\xA9");
  EXPECT_EQ(GetEnvironment("LUMBRA_TEST_UNSET"), "");
}

}  // namespace
}  // namespace lumbra
