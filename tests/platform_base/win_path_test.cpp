#include "platform/base/win_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumbra::win_path {
namespace {

TEST(WinPathTest, DrivesAndFullPaths) {
  const struct {
    std::string_view path;
    bool drive_letter;
    bool drive_prefix;
    bool full;
  } cases[] = {
      {"C:\\KX", true, true, true},
      {"c:", true, true, true},
      {"C:relative.ini", true, true, true},  // drive-relative: still not the current folder's
      {"\\temp\\a.bmp", false, false, true},  // the root of the current drive
      {"/home/op", false, false, true},
      {"1:x", false, true, false},  // not a drive the file layer maps, but a name check refuses it
      {":x", false, false, false},
      {"kx.ini", false, false, false},
      {"cards\\A.CDF", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(HasDriveLetter(c.path), c.drive_letter);
    EXPECT_EQ(HasDrivePrefix(c.path), c.drive_prefix);
    EXPECT_EQ(IsFullPath(c.path), c.full);
  }
}

TEST(WinPathTest, FinalBackslashAndJoin) {
  EXPECT_EQ(WithFinalBackslash(""), "\\");  // the root of the current drive
  EXPECT_EQ(WithFinalBackslash("C:\\KX"), "C:\\KX\\");
  EXPECT_EQ(WithFinalBackslash("C:\\KX\\"), "C:\\KX\\");
  EXPECT_EQ(WithFinalBackslash("C:/KX/"), "C:/KX/\\");  // only a backslash counts as final

  const struct {
    std::string_view folder, name, joined;
  } joins[] = {
      {"C:\\KX\\cards", "A.CDF", "C:\\KX\\cards\\A.CDF"},
      {"C:\\KX\\cards\\", "A.CDF", "C:\\KX\\cards\\A.CDF"},
      {"/home/op/system/", "kx.ini", "/home/op/system/kx.ini"},
      {"", "A.CDF", "A.CDF"},  // no folder: the name stays relative
  };
  for (const auto& j : joins) EXPECT_EQ(Join(j.folder, j.name), j.joined) << j.folder << " + " << j.name;
}

TEST(WinPathTest, ComponentsSkipEmptyOnes) {
  EXPECT_EQ(Components("C:\\KX\\\\cards/A.CDF\\"), (std::vector<std::string_view>{"C:", "KX", "cards", "A.CDF"}));
  EXPECT_EQ(Components("\\"), std::vector<std::string_view>{});
  EXPECT_EQ(Components(""), std::vector<std::string_view>{});
}

TEST(WinPathTest, PlainNamesStayInTheirFolder) {
  const struct {
    std::string_view name;
    bool plain;
  } cases[] = {
      {"BADGE.CDF", true},
      {"..BADGE", true},  // dots inside a name are harmless
      {"a:b", false},     // a drive prefix
      {"ab:c", true},     // a colon later is no drive
      {"cards\\A.CDF", false},
      {"cards/A.CDF", false},
      {"\\A.CDF", false},
      {".", false},
      {"..", false},
      {"", true},  // callers decide what an empty name means
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainName(c.name), c.plain) << c.name;
}

TEST(WinPathTest, RelativePathsThatLeaveTheirFolder) {
  const struct {
    std::string_view relative;
    bool leaves;
  } cases[] = {
      {"", false},
      {"photo.jpg", false},
      {"sub\\photo.jpg", false},
      {"sub/..photo.jpg", false},
      {"..\\photo.jpg", true},
      {"sub/../../photo.jpg", true},
      {"sub\\..", true},
      {"\\photo.jpg", true},  // the root of the drive
      {"/photo.jpg", true},
      {"C:photo.jpg", true},
      {"photo.jpg:stream", true},  // any colon
  };
  for (const auto& c : cases) EXPECT_EQ(LeavesFolder(c.relative), c.leaves) << c.relative;
}

}  // namespace
}  // namespace lumbra::win_path
