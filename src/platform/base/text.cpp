/*
 * Converts text between the workstation's single-byte code page and UTF-8, and words the refusal
 * when a text cannot be converted. DecodeUtf8 reads one strictly checked UTF-8 sequence at a time.
 * ToCodePage walks the input with it and maps each code point through
 * WorkstationCodePage().ByteOf, either putting '?' in place of a miss (AnsiFromUtf8) or failing
 * the whole text (ExactAnsiFromUtf8). FirstUncarried walks the text the same way to find the first
 * miss, UncarriedRefusal words it, and WhyNotAnsi joins the two. The case functions ask the code
 * page's Upper, one byte at a time.
 */
#include "platform/base/text.h"

#include <cstdint>
#include <cstdio>

#include "platform/base/code_page.h"

namespace lumbra {
namespace {

constexpr char kReplacement = '?';

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Worked example, U+00E9: 0xC0 | (0xE9 >> 6) gives 0xC3, and 0x80 | (0xE9 & 0x3F) gives 0xA9,
    // so the output is C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Characters a reader cannot see between quotes: controls, combining marks, format characters.
bool IsInvisible(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

std::string CodePointName(char32_t cp) {
  char name[16];
  // %04X pads to at least four hex digits, so U+41 prints as "U+0041". The 16 bytes of the buffer
  // hold any 32-bit value.
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
  return name;
}

// A continuation byte has the form 10xxxxxx.
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at text[pos]. On success returns the code point and advances pos
// past it; on a malformed sequence returns nothing and advances pos past its longest valid
// prefix (at least one byte), so that each malformed stretch yields one replacement.
bool DecodeUtf8(std::string_view text, std::size_t& pos, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    cp = lead;
    ++pos;
    return true;
  }
  int length = 0;
  char32_t min_second = 0x80;  // bounds of the second byte, which rule out overlong forms,
  char32_t max_second = 0xBF;  // surrogates and code points above U+10FFFF
  // C0 and C1 could only begin overlong two-byte forms, so they fall to the else branch. So do
  // F5-FF and stray continuation bytes, each of which is consumed alone.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    // Examples: after E0 the second byte must be A0-BF, because E0 80-9F would spell code points
    // below U+0800. After ED it must be at most 9F, which keeps out D800-DFFF. F0 needs 90 or
    // more, to stay at or above U+10000, and F4 needs 8F or less, to stay below U+110000.
    if (lead == 0xE0) min_second = 0xA0;
    if (lead == 0xED) max_second = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;
  } else {
    ++pos;
    return false;
  }
  ++pos;
  for (int i = 1; i < length; ++i) {
    // On a short or bad byte, pos already lies past the lead and the good continuations, which are
    // dropped together as one stretch. The offending byte is not consumed, so it starts the next
    // decode.
    if (pos >= text.size()) return false;
    const auto byte = static_cast<unsigned char>(text[pos]);
    const bool in_range = i == 1 ? (byte >= min_second && byte <= max_second) : IsContinuation(byte);
    if (!in_range) return false;
    // Example: for C3 A9, cp starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (byte & 0x3F);
    ++pos;
  }
  return true;
}

}  // namespace

std::string Utf8FromAnsi(std::string_view ansi) {
  const CodePage& page = WorkstationCodePage();
  std::string out;
  // This only sizes the buffer. Each byte of 0x80 or more grows to two or three UTF-8 bytes.
  out.reserve(ansi.size() + ansi.size() / 4);
  for (const char c : ansi) AppendUtf8(out, page.CodePointOf(c));
  return out;
}

namespace {

// UTF-8 to the code page; a character it lacks, or a malformed sequence, becomes `replacement`,
// or fails the whole conversion when there is none.
std::optional<std::string> ToCodePage(std::string_view utf8, std::optional<char> replacement) {
  const CodePage& page = WorkstationCodePage();
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    // A malformed sequence and a code point the page lacks both leave byte empty, so both are
    // treated alike.
    const std::optional<char> byte = DecodeUtf8(utf8, pos, cp) ? page.ByteOf(cp) : std::nullopt;
    if (!byte && !replacement) return std::nullopt;
    out += byte.value_or(replacement.value_or(kReplacement));
  }
  return out;
}

}  // namespace

// With a replacement given, ToCodePage never returns nullopt, so the dereference holds.
std::string AnsiFromUtf8(std::string_view utf8) { return *ToCodePage(utf8, kReplacement); }

std::optional<std::string> ExactAnsiFromUtf8(std::string_view utf8) { return ToCodePage(utf8, std::nullopt); }

std::optional<UncarriedText> FirstUncarried(std::string_view utf8) {
  const CodePage& page = WorkstationCodePage();
  std::size_t pos = 0;
  // position counts characters from 1, one for each decode step. A malformed stretch is reported
  // as length 1 with code_point 0, even when DecodeUtf8 skipped more bytes.
  for (std::size_t position = 1; pos < utf8.size(); ++position) {
    const std::size_t start = pos;
    char32_t cp = 0;
    if (!DecodeUtf8(utf8, pos, cp)) return UncarriedText{start, 1, position, 0};
    if (!page.ByteOf(cp)) return UncarriedText{start, pos - start, position, cp};
  }
  return std::nullopt;
}

std::string UncarriedRefusal(std::string_view utf8, const UncarriedText& found, LetterNaming naming,
                             std::size_t position) {
  const std::string where = " (position " + std::to_string(position ? position : found.position) + ")";
  if (found.code_point == 0) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(utf8[found.offset])));
    return "The text holds the byte " + std::string(byte) + where + ", which is not UTF-8";
  }
  // An invisible character is named by its code point even under Quoted naming, because between
  // quotes nothing would show.
  const std::string what = naming == LetterNaming::CodePoint || IsInvisible(found.code_point)
                               ? CodePointName(found.code_point)
                               : "\"" + std::string(utf8.substr(found.offset, found.length)) + "\"";
  return "The text holds " + what + where + ", which the workstation's code page (" + WorkstationCodePage().Name() +
         ") cannot hold";
}

std::optional<std::string> WhyNotAnsi(std::string_view utf8, LetterNaming naming) {
  const auto found = FirstUncarried(utf8);
  if (!found) return std::nullopt;
  return UncarriedRefusal(utf8, *found, naming);
}

std::size_t Utf8Length(std::string_view utf8) {
  std::size_t length = 0;
  // A stray continuation byte counts as nothing here, while FirstUncarried gives it a position of
  // its own.
  for (const char c : utf8) length += IsContinuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return length;
}

char UpperAnsiChar(char c) { return WorkstationCodePage().Upper(c); }

std::string UpperAnsi(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAnsiChar(c);
  return out;
}

// Bytes are compared index by index, so texts of different lengths never match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAnsiChar(a[i]) != UpperAnsiChar(b[i])) return false;
  }
  return true;
}

std::string ForLogLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // The unsigned cast keeps bytes 0x80-0xFF out of the control test, so they stay.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = kReplacement;
  }
  return line;
}

}  // namespace lumbra
