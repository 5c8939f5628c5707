#pragma once
// The workstation's ANSI code page: the single-byte code page that component text is kept in.
// Windows keeps its number in HKLM "SYSTEM\CurrentControlSet\Control\Nls\CodePage", value
// "ACP"; the registry stand-in honours the same value, so an office can set 1250 (Central
// Europe), 1251 (Cyrillic), 1253 (Greek), 1254 (Turkish), and so on. Without it, 1252.
//
// Ours: only the single-byte Windows code pages (874, 1250-1258) are taken: every component
// counts one byte per character. Conversion is by the code page's own table and nothing else:
// the field list's separators (© ® ¶ Þ ð þ) are cut as characters before its names and values
// are converted (records/field_list.h), so a letter that shares a separator's byte in another
// code page (1251: F0 is р) is an ordinary letter.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumbra {

class Registry;

inline constexpr int kDefaultCodePage = 1252;
inline constexpr std::string_view kCodePageKey = "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
inline constexpr std::string_view kCodePageValue = "ACP";

class CodePage {
 public:
  // The code page `number`, its table read once through iconv. Throws std::invalid_argument
  // with a text that names the number when it is no single-byte code page this workstation
  // supports.
  static const CodePage& Get(int number);

  int Number() const { return number_; }
  // "Windows-1252".
  std::string Name() const;
  // What a byte stands for. Bytes the code page leaves unassigned stand for a code point of
  // their own that no other byte has (0x80-0x9F: the C1 controls, as Windows maps them in 1252;
  // others: U+F700 plus the byte), so every byte survives a round trip.
  char32_t CodePointOf(char byte) const { return to_unicode_[static_cast<unsigned char>(byte)]; }
  // The byte that stands for `code_point`, if the code page has one.
  std::optional<char> ByteOf(char32_t code_point) const;
  // The capital of a letter when the code page has it as one byte; every other byte unchanged
  // (ß, µ and ÿ's kin in other code pages stay as they are).
  char Upper(char byte) const { return upper_[static_cast<unsigned char>(byte)]; }

 private:
  explicit CodePage(int number);

  int number_;
  std::array<char32_t, 256> to_unicode_{};
  std::array<char, 256> upper_{};
  std::unordered_map<char32_t, char> from_unicode_;
};

// The code page component text is in: Windows-1252 until another is installed.
const CodePage& WorkstationCodePage();
// Installs code page `number` for the whole process; returns the number it replaces. A host
// does this once at its start, before it creates components. Throws as CodePage::Get.
int SetWorkstationCodePage(int number);

// The code page the registry names (ACP), kDefaultCodePage when it names none. Throws
// std::invalid_argument naming the value when it is no number or no supported code page.
int ConfiguredCodePage(const Registry& registry);
// Installs the code page the registry names.
void InstallConfiguredCodePage(const Registry& registry);

}  // namespace lumbra
