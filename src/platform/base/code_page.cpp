#include "platform/base/code_page.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/base/registry.h"

namespace lumbra {
namespace {

// The single-byte code pages Windows offers as a system code page. The others it offers
// (932, 936, 949, 950) take two bytes for a character.
constexpr std::array kSingleByteCodePages = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

constexpr char32_t kUnassignedBase = 0xF700;

// What `byte` stands for in the charset `converter` reads, or nothing when the charset leaves it
// unassigned.
std::optional<char32_t> Decode(iconv_t converter, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* in_at = in;
  char* out_at = reinterpret_cast<char*>(out);
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
  // Some charsets hold a character back until they know what follows it.
  if (iconv(converter, nullptr, nullptr, &out_at, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
  // One UTF-32LE code point, and only one.
  if (sizeof out - out_left != 4) return std::nullopt;
  return static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24));
}

std::atomic<const CodePage*> installed{nullptr};

}  // namespace

CodePage::CodePage(int number) : number_(number) {
  if (std::find(kSingleByteCodePages.begin(), kSingleByteCodePages.end(), number) == kSingleByteCodePages.end()) {
    throw std::invalid_argument("code page " + std::to_string(number) +
                                " is not a single-byte Windows code page; the workstation takes 874 or 1250 to 1258");
  }
  const std::string charset = "CP" + std::to_string(number);
  const iconv_t converter = iconv_open("UTF-32LE", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw std::invalid_argument("code page " + std::to_string(number) + " is not supported here: iconv has no " +
                                charset + " (" + std::strerror(errno) + ")");
  }
  std::array<bool, 256> assigned{};
  for (int byte = 0; byte < 256; ++byte) {
    const auto code_point = Decode(converter, static_cast<unsigned char>(byte));
    assigned[byte] = code_point.has_value();
    if (code_point) {
      to_unicode_[byte] = *code_point;
    } else {
      to_unicode_[byte] = byte >= 0x80 && byte <= 0x9F ? static_cast<char32_t>(byte) : kUnassignedBase + byte;
    }
  }
  iconv_close(converter);
  // Assigned bytes first, so that a character the code page has is never taken by the stand-in
  // of an unassigned byte.
  for (const bool assigned_pass : {true, false}) {
    for (int byte = 0; byte < 256; ++byte) {
      if (assigned[byte] == assigned_pass) from_unicode_.try_emplace(to_unicode_[byte], static_cast<char>(byte));
    }
  }
  // Unicode's simple upper-case mapping, as the C.UTF-8 locale (always installed) holds it.
  const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t code_point = to_unicode_[byte];
    const auto upper = unicode ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(code_point), unicode))
                               : (code_point >= U'a' && code_point <= U'z' ? code_point - 0x20 : code_point);
    upper_[byte] = ByteOf(upper).value_or(static_cast<char>(byte));
  }
  if (unicode) freelocale(unicode);
}

const CodePage& CodePage::Get(int number) {
  // Each code page is built once and kept for the life of the process: installed pointers
  // must stay valid on every thread.
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<const CodePage>> pages;
  std::lock_guard lock(mutex);
  auto found = pages.find(number);
  if (found == pages.end()) found = pages.emplace(number, std::unique_ptr<const CodePage>(new CodePage(number))).first;
  return *found->second;
}

std::string CodePage::Name() const { return "Windows-" + std::to_string(number_); }

std::optional<char> CodePage::ByteOf(char32_t code_point) const {
  const auto found = from_unicode_.find(code_point);
  if (found == from_unicode_.end()) return std::nullopt;
  return found->second;
}

const CodePage& WorkstationCodePage() {
  // Asked for every character upper-cased: no lock on the way.
  static const CodePage& fallback = CodePage::Get(kDefaultCodePage);
  const CodePage* page = installed.load(std::memory_order_acquire);
  return page ? *page : fallback;
}

int SetWorkstationCodePage(int number) {
  const CodePage& page = CodePage::Get(number);
  const int before = WorkstationCodePage().Number();
  installed.store(&page, std::memory_order_release);
  return before;
}

int ConfiguredCodePage(const Registry& registry) {
  const auto value = registry.ReadValue(Hive::LocalMachine, kCodePageKey, kCodePageValue);
  if (!value) return kDefaultCodePage;
  // Windows keeps it as text ("1252"); a number is taken as well.
  if (value->type == RegType::Dword) return static_cast<int>(value->AsNumber());
  const std::string text = value->AsText();
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("HKEY_LOCAL_MACHINE\\" + std::string(kCodePageKey) + " value " +
                                std::string(kCodePageValue) + " is \"" + text +
                                "\", which is no code page number (such as 1252)");
  }
  return number;
}

void InstallConfiguredCodePage(const Registry& registry) {
  const int number = ConfiguredCodePage(registry);
  try {
    SetWorkstationCodePage(number);
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument("HKEY_LOCAL_MACHINE\\" + std::string(kCodePageKey) + " value " +
                                std::string(kCodePageValue) + ": " + error.what());
  }
}

}  // namespace lumbra
