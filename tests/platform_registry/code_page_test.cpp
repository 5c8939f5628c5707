// The workstation's code page: read from the registry stand-in, refused when it cannot work,
// and the one every conversion and check of component text uses.
#include "platform/base/code_page.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "code_page_scope.h"
#include "platform/base/registry.h"
#include "platform/base/text.h"
#include "temp_root.h"

namespace lumbra {
namespace {

using testing::CodePageScope;

// "Łukasz Wąs" and "Şükrü Gül" in UTF-8.
const std::string kPolish = "\xC5\x81ukasz W\xC4\x85s";
const std::string kTurkish = "\xC5\x9E\xC3\xBCkr\xC3\xBC G\xC3\xBCl";

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

TEST(CodePage, TheRegistryNamesItAndWindows1252IsTheDefault) {
  testing::TempRoot folder;
  Registry registry(folder.Path());
  EXPECT_EQ(ConfiguredCodePage(registry), 1252);
  registry.SetValue(Hive::LocalMachine, kCodePageKey, "ACP", RegValue::Text("1250"));
  EXPECT_EQ(ConfiguredCodePage(registry), 1250);
  registry.SetValue(Hive::LocalMachine, kCodePageKey, "ACP", RegValue::Number(1251));
  EXPECT_EQ(ConfiguredCodePage(registry), 1251);

  registry.SetValue(Hive::LocalMachine, kCodePageKey, "ACP", RegValue::Text("Polish"));
  EXPECT_EQ(ErrorOf([&] { ConfiguredCodePage(registry); }),
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage value ACP is \"Polish\", which is "
            "no code page number (such as 1252)");
  registry.SetValue(Hive::LocalMachine, kCodePageKey, "ACP", RegValue::Text("932"));
  EXPECT_EQ(ErrorOf([&] { InstallConfiguredCodePage(registry); }),
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage value ACP: code page 932 is not a "
            "single-byte Windows code page; the workstation takes 874 or 1250 to 1258");
  EXPECT_EQ(WorkstationCodePage().Number(), 1252) << "a refused setting changes nothing";

  registry.SetValue(Hive::LocalMachine, kCodePageKey, "ACP", RegValue::Text("1254"));
  CodePageScope restore(1252);
  InstallConfiguredCodePage(registry);
  EXPECT_EQ(WorkstationCodePage().Name(), "Windows-1254");
  EXPECT_EQ(AnsiFromUtf8(kTurkish), "\xDE\xFCkr\xFC G\xFCl");
}

TEST(CodePage, OnlySingleByteWindowsCodePagesAreTaken) {
  for (int number : {932, 936, 949, 950, 65001, 437, 850, 28591, 0, -1}) {
    EXPECT_EQ(ErrorOf([&] { CodePage::Get(number); }),
              "code page " + std::to_string(number) +
                  " is not a single-byte Windows code page; the workstation takes 874 or 1250 to 1258");
  }
}

// ASCII is the same in every code page, and every byte comes back as itself. Conversion follows
// the code page's own table only: the field list is cut on its separator characters before it
// is converted, so ð (F0 in 1252) is no byte of 1251, where F0 is р.
TEST(CodePage, AsciiKeepsItsBytesAndEveryByteRoundTripsInEveryCodePage) {
  for (int number : {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
    SCOPED_TRACE(number);
    const CodePage& page = CodePage::Get(number);
    for (int byte = 0; byte < 0x80; ++byte) {
      EXPECT_EQ(page.CodePointOf(static_cast<char>(byte)), static_cast<char32_t>(byte));
      EXPECT_EQ(page.ByteOf(static_cast<char32_t>(byte)), static_cast<char>(byte));
    }
    for (int byte = 0; byte < 256; ++byte) {
      EXPECT_EQ(page.ByteOf(page.CodePointOf(static_cast<char>(byte))), static_cast<char>(byte)) << byte;
    }
  }
  EXPECT_EQ(CodePage::Get(1252).ByteOf(U'\u00F0'), '\xF0');
  EXPECT_EQ(CodePage::Get(1251).ByteOf(U'\u0440'), '\xF0');
  EXPECT_EQ(CodePage::Get(1251).ByteOf(U'\u00F0'), std::nullopt);
}

TEST(CodePage, TextOutsideTheCodePageIsNamedWithItsPosition) {
  struct Case {
    std::string utf8;
    std::string refusal;  // "": fits
  };
  const std::string tail = ", which the workstation's code page (Windows-1252) cannot hold";
  const Case cases[] = {
      {"Jos\xC3\xA9 \xE2\x82\xAC\x35", ""},  // José €5
      {"", ""},
      {kPolish, "The text holds \"\xC5\x81\" (position 1)" + tail},
      {kTurkish, "The text holds \"\xC5\x9E\" (position 1)" + tail},
      {"ab\xE6\x97\xA5\xE6\x9C\xAC", "The text holds \"\xE6\x97\xA5\" (position 3)" + tail},  // 日本
      {"\xC3\xA9\xF0\x9F\x98\x80", "The text holds \"\xF0\x9F\x98\x80\" (position 2)" + tail},  // é and an emoji
      {"Ana\xE2\x80\x8B", "The text holds U+200B (position 4)" + tail},  // a zero-width space
      {"a\xFF", "The text holds the byte 0xFF (position 2), which is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(WhyNotAnsi(c.utf8).value_or(""), c.refusal);
  }
}

TEST(CodePage, UnderWindows1250APolishNameFitsRoundTripsAndUpperCases) {
  CodePageScope central_europe(1250);
  EXPECT_EQ(WhyNotAnsi(kPolish), std::nullopt);
  const std::string ansi = AnsiFromUtf8(kPolish);
  EXPECT_EQ(ansi, "\xA3ukasz W\xB9s");
  EXPECT_EQ(Utf8FromAnsi(ansi), kPolish);
  EXPECT_EQ(Utf8FromAnsi(UpperAnsi(ansi)), "\xC5\x81UKASZ W\xC4\x84S");  // ŁUKASZ WĄS
  EXPECT_TRUE(EqualsNoCase("\xB3\xF3\x64\x9F", "\xA3\xD3\x44\x8F"));    // łódź, ŁÓDŹ
  EXPECT_EQ(ExactAnsiFromUtf8("\xC4\x91"), "\xF0");  // đ
  EXPECT_EQ(ExactAnsiFromUtf8("\xC3\xB0"), std::nullopt) << "ð is no letter of 1250";
  EXPECT_EQ(WhyNotAnsi("\xC3\xA6"), "The text holds \"\xC3\xA6\" (position 1), which the workstation's code page "
                                    "(Windows-1250) cannot hold");  // æ
}

}  // namespace
}  // namespace lumbra
