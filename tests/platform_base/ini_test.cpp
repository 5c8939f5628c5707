/*
 * Checks the settings-file reader against a site file written into a fresh temporary root before
 * each test. The Read and ReadInt helpers ask the reader directly and then ask an IniIndex loaded
 * from the same file, and expect both to give the same answer, so every table row tests both
 * routes. Tables cover section and key lookup, how file names resolve, cutting values to a buffer
 * size, parsing integers and damaged files. Each row carries a RowSource that is printed when it
 * fails.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/base/files.h"
#include "platform/base/ini.h"
#include "platform/base/root.h"
#include "row_source.h"
#include "temp_root.h"

namespace lumbra {
namespace {

using namespace std::string_literals;
using testing::kOurs;
using testing::kPlatform;
using testing::kStated;
using testing::RowSource;

// Each line feeds one row below: blanks after a value, a key indented with tabs, a key commented
// out, quoted values, a line without "=", an "=" inside a value, blanks inside brackets, and a
// lowercase [links] section that comes back so Late is still found under Links. That later
// Employee=second.lnk is never the answer for Links/Employee, so the first occurrence wins. The
// text has no final line break.
constexpr const char* kSiteIni =
    "; written by the site\n"
    "[Links]\n"
    "Employee = emp.lnk  \n"
    "   visitor\t=\tvis.lnk\n"
    ";Contractor=con.lnk\n"
    "Quoted = \"  spaced  \"\n"
    "Single='x'\n"
    "Half=\"open\n"
    "Empty =\n"
    "NoEquals\n"
    "Path=C:\\KX\\cards\\a=b.cdf\n"
    "[ Numbers ]\n"
    "Plain=42\n"
    "Negative = -17\n"
    "Plus=+8\n"
    "Trailing=12abc\n"
    "Text=abc\n"
    "Sign=-\n"
    "Huge=99999999999\n"
    "Tiny=-99999999999\n"
    "Blank=\n"
    "[links]\n"
    "Employee=second.lnk\n"
    "Late=late.lnk";

class IniTest : public ::testing::Test {
 protected:
  // The file is written with a capital O and read as "ostrel.ini" or "OSTREL.INI", so file names
  // match without regard to case.
  void SetUp() override { root_.Write("system/Ostrel.ini", kSiteIni); }

  // The reader's answer, checked against the index of the whole file, which must give the same.
  std::string Read(std::string_view section, std::string_view key, std::string_view file = "ostrel.ini",
                   std::string_view fallback = "dflt", std::size_t size = 256) const {
    const std::string value = ini_.ReadString(section, key, fallback, size, file);
    const std::optional<IniIndex> index = ini_.Load(file);
    // A missing or unreadable file gives no index, and then only the reader's own answer is
    // checked.
    if (index) {
      EXPECT_EQ(index->ReadString(section, key, fallback, size), value) << file << ": " << section << "/" << key;
    }
    return value;
  }
  int ReadInt(std::string_view section, std::string_view key, int fallback, std::string_view file) const {
    const int value = ini_.ReadInt(section, key, fallback, file);
    const std::optional<IniIndex> index = ini_.Load(file);
    if (index) {
      EXPECT_EQ(index->ReadInt(section, key, fallback), value) << file << ": " << section << "/" << key;
    }
    return value;
  }

  testing::TempRoot root_;
  FileSystem files_{root_.Path()};
  // Members start in the order they are declared, so root_ and files_ exist before ini_ uses them.
  // SystemFolder ends in a backslash, and relative file names resolve against it.
  IniReader ini_{files_, RootLayout{root_.Path()}.SystemFolder()};
};

TEST_F(IniTest, ReadsValuesBySectionAndKeyWithoutRegardToCase) {
  const struct {
    std::string section, key, expected;
    RowSource source;
  } cases[] = {
      {"Links", "Employee", "emp.lnk", kStated},
      {"LINKS", "employee", "emp.lnk", kStated},     // names without regard to case, blanks trimmed
      {"links", "VISITOR", "vis.lnk", kStated},      // indented key, tabs around "="
      {"Links", "Contractor", "dflt", kPlatform},    // commented out
      {"Links", "Quoted", "  spaced  ", kPlatform},  // quotes are dropped, the blanks inside kept
      {"Links", "Single", "x", kPlatform},
      {"Links", "Half", "\"open", kPlatform},        // an unmatched quote stays
      {"Links", "Empty", "", kPlatform},             // present but empty: not the default
      {"Links", "NoEquals", "dflt", kPlatform},
      {"Links", "Path", "C:\\KX\\cards\\a=b.cdf", kPlatform},  // the first "=" separates
      {"Links", "Late", "late.lnk", kPlatform},      // a section may come back later
      {"Numbers", "Plain", "42", kPlatform},         // blanks inside the brackets do not count
      {"Links", "Missing", "dflt", kStated},
      {"Nowhere", "Employee", "dflt", kStated},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.section, c.key), c.expected) << c.section << "/" << c.key << " " << c.source;
  }
}

TEST_F(IniTest, MissingOrUnreadableFilesGiveTheDefault) {
  // Writing a file below sub also creates the folder sub, so naming that folder as a file can be
  // shown to fall back.
  root_.Write("system/sub/x.ini", "[A]\nB=1\n");
  EXPECT_EQ(Read("Links", "Employee", "none.ini"), "dflt");
  EXPECT_EQ(Read("Links", "Employee", ""), "dflt");
  EXPECT_EQ(Read("Links", "Employee", "sub"), "dflt");  // a folder
  EXPECT_EQ(Read("A", "B", "sub\\x.ini"), "1");         // relative names start in the system folder
}

TEST_F(IniTest, FullPathsAndBareNamesBothResolve) {
  root_.Write("drive_c/KX/cards/Card.cdf", "[Fields]\nName=NAME\n");
  // The drive letter maps to drive_c under the root, and every path component matches regardless
  // of case, so kx, CARDS and card.cdf find KX/cards/Card.cdf.
  EXPECT_EQ(Read("Fields", "Name", "C:\\kx\\CARDS\\card.cdf"), "NAME");
  EXPECT_EQ(Read("Fields", "Name", (root_.Path() / "drive_c/KX/cards").string() + "\\CARD.CDF"), "NAME");
  EXPECT_EQ(Read("Links", "Employee", "OSTREL.INI"), "emp.lnk");
}

TEST_F(IniTest, TheValueIsCutToTheBufferSizeLessOne) {
  // The size counts a terminator. emp.lnk has 7 characters, so size 8 keeps all of them, size 7
  // keeps 6 ("emp.ln"), size 1 keeps none, and size 0 also gives an empty string.
  const struct {
    std::string key;
    std::string fallback;
    std::size_t size;
    std::string expected;
    RowSource source;
  } cases[] = {
      {"Employee", "", 256, "emp.lnk", kStated},
      {"Employee", "", 8, "emp.lnk", kStated},
      {"Employee", "", 7, "emp.ln", kStated},
      {"Employee", "", 1, "", kStated},
      {"Employee", "", 0, "", kPlatform},
      {"Missing", "default", 4, "def", kPlatform},       // the default is cut as well
      {"Missing", "spaced   ", 256, "spaced", kPlatform},  // and loses its trailing blanks
      {"Missing", "  lead", 256, "  lead", kPlatform},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read("Links", c.key, "ostrel.ini", c.fallback, c.size), c.expected)
        << c.key << " " << c.size << " " << c.source;
  }
}

TEST_F(IniTest, IntegersComeFromTheLeadingDigits) {
  const struct {
    // Blank= gives the fallback 5 here, although the same empty value read as a string gives ""
    // rather than the default. Huge and Tiny lie outside int's range and are expected to be
    // clamped; the minimum is written as -2147483647 - 1 so the expression stays an int.
    std::string key;
    int expected;
    RowSource source;
  } cases[] = {
      {"Plain", 42, kPlatform},
      {"Negative", -17, kPlatform},
      {"Plus", 8, kPlatform},
      {"Trailing", 12, kPlatform},
      {"Text", 0, kPlatform},
      {"Sign", 0, kPlatform},
      {"Blank", 5, kPlatform},
      {"Missing", 5, kStated},
      {"Huge", 2147483647, kOurs},  // clamped where the platform wraps (ini.cpp)
      {"Tiny", -2147483647 - 1, kOurs},
  };
  for (const auto& c : cases) {
    // The section is asked for as "numbers" while the file has "[ Numbers ]", which tests case and
    // inner blanks together.
    EXPECT_EQ(ReadInt("numbers", c.key, 5, "ostrel.ini"), c.expected) << c.key << " " << c.source;
  }
  EXPECT_EQ(ReadInt("Numbers", "Plain", 5, "none.ini"), 5);
}

TEST_F(IniTest, AnyFileReadsSafely) {
  // 3 << 20 is 3,145,728 characters. A line that long must be passed over without stopping the
  // search for the next key.
  const std::string long_value(3 << 20, 'v');
  // The s suffix keeps the embedded zero bytes in the junk and zero-byte rows; a plain literal
  // would end at the first one.
  const struct {
    std::string name;
    std::string content;
    std::string expected;  // of [S] K
  } cases[] = {
      {"empty", "", "dflt"},
      {"crlf", "[S]\r\nK=crlf\r\nL=x\r\n", "crlf"},
      {"lone cr", "[S]\rK=cr\r", "cr"},
      {"no final break", "[S]\nK=last", "last"},
      {"utf-8 mark", "\xEF\xBB\xBF[S]\nK=marked\n", "marked"},
      {"junk", "\x00\xFF\x01[\x80]=\n\xFE\xFF\x00=\x00\n[S]\nK=after junk\n"s, "after junk"},
      {"zero byte in value", "[S]\nK=ab\0cd\n"s, "ab"},
      {"unclosed section", "[S\nK=open\n", "open"},
      {"long line first", "[S]\nX=" + long_value + "\nK=after long\n", "after long"},
      {"only brackets", "[\n]\n[]\n=\n==\n", "dflt"},
  };
  for (const auto& c : cases) {
    // Every row overwrites the same case.ini, so no content carries over from one row to the next.
    root_.Write("system/case.ini", c.content);
    EXPECT_EQ(Read("S", "K", "case.ini"), c.expected) << c.name;
  }
  root_.Write("system/case.ini", "[S]\nK=" + long_value + "\n");
  // With size 100 the long value comes back as its first 99 characters.
  EXPECT_EQ(Read("S", "K", "case.ini", "", 100), long_value.substr(0, 99));
}

}  // namespace
}  // namespace lumbra
