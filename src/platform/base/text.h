#pragma once
// Text as the components keep it: single-byte "ANSI" strings in the workstation's code page
// (Windows-1252 unless the registry names another, code_page.h; "Windows-1252" below stands for
// it). The automation interface and every outside view (terminal, journal, registry files)
// use UTF-8; conversion happens only at those edges.
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// Windows-1252 bytes to UTF-8, with the full code-page table (0x80-0x9F included; the five
// unassigned bytes map to their C1 code points).
std::string Utf8FromAnsi(std::string_view ansi);

// UTF-8 to Windows-1252. A character outside the code page, or a malformed sequence,
// becomes "?". Only for text that came from the host and is shown again (a log line, a name
// listed from the disk that is skipped when it does not round-trip): text a page or an operator
// hands a component goes through ExactAnsiFromUtf8 or is refused first (WhyNotAnsi).
std::string AnsiFromUtf8(std::string_view utf8);

// UTF-8 to Windows-1252, character for character; nothing when a character cannot be carried
// (WhyNotAnsi says which).
std::optional<std::string> ExactAnsiFromUtf8(std::string_view utf8);

// The first character of `utf8` that the workstation's code page lacks, or its first byte
// that is no UTF-8.
struct UncarriedText {
  std::size_t offset = 0;    // in bytes
  std::size_t length = 0;    // in bytes
  std::size_t position = 0;  // in characters, from 1
  char32_t code_point = 0;   // 0 for a byte that is no UTF-8
};
std::optional<UncarriedText> FirstUncarried(std::string_view utf8);

// How a refusal names the character: quoted as it is (UTF-8 text, for the automation
// interface and the terminal), or by its code point, so that component text can hold it (a
// message box).
enum class LetterNaming { Quoted, CodePoint };

// The plain refusal of `found` in `utf8`: "The text holds "Ł" (position 1), which the
// workstation's code page (Windows-1252) cannot hold". `position` overrides found.position
// when the text is part of a longer one.
std::string UncarriedRefusal(std::string_view utf8, const UncarriedText& found, LetterNaming naming,
                             std::size_t position = 0);

// Why `utf8` cannot become component text: its first character that the workstation's code
// page lacks (or byte that is no UTF-8), named with its position in characters from 1, as in
// "The text holds "Ł" (position 1), which the workstation's code page (Windows-1252) cannot
// hold". Nothing when every character fits.
std::optional<std::string> WhyNotAnsi(std::string_view utf8, LetterNaming naming = LetterNaming::Quoted);

// The characters of UTF-8 text (continuation bytes do not count).
std::size_t Utf8Length(std::string_view utf8);

// Upper-casing with the code page's letter mapping (in Windows-1252: a-z; à-þ except ÷; š, œ,
// ž, ÿ). Every other byte is returned unchanged.
char UpperAnsiChar(char c);
std::string UpperAnsi(std::string_view text);

// Compares without regard to case, by the mapping above.
bool EqualsNoCase(std::string_view a, std::string_view b);

// `text` made safe for one line of a log: each control character (0x00-0x1F, 0x7F) becomes
// "?", so a name cannot break the line or forge another. Other bytes, in any encoding, stay.
std::string ForLogLine(std::string_view text);

}  // namespace lumbra
