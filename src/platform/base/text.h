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
// becomes "?". Text a caller hands the automation interface never gets here unchecked: it is
// refused first (WhyNotAnsi).
std::string AnsiFromUtf8(std::string_view utf8);

// Why `utf8` cannot become component text: its first character that the workstation's code
// page lacks (or byte that is no UTF-8), named with its position in characters from 1, as in
// "The text holds "Ł" (position 1), which the workstation's code page (Windows-1252) cannot
// hold". Nothing when every character fits.
std::optional<std::string> WhyNotAnsi(std::string_view utf8);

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
