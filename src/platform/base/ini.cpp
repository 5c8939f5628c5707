#include "platform/base/ini.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <istream>
#include <iterator>
#include <optional>

#include "platform/base/files.h"
#include "platform/base/page_folders.h"
#include "platform/base/text.h"
#include "platform/base/win_path.h"

namespace lumbra {
namespace {

// Longer lines are cut here (the rest of the line is skipped), so a damaged or hostile file
// cannot make a read take unbounded memory. No value the components read comes near it.
constexpr std::size_t kMaxLineBytes = 1 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits a stream into lines at LF, CR LF or a lone CR; the last line needs no line break.
class LineReader {
 public:
  explicit LineReader(std::streambuf* buffer) : buffer_(buffer) {}

  bool Next(std::string& line) {
    line.clear();
    if (buffer_ == nullptr) return false;
    using Traits = std::char_traits<char>;
    Traits::int_type ch = buffer_->sbumpc();
    if (Traits::eq_int_type(ch, Traits::eof())) return false;
    while (!Traits::eq_int_type(ch, Traits::eof()) && ch != '\n' && ch != '\r') {
      if (line.size() < kMaxLineBytes) line += Traits::to_char_type(ch);
      ch = buffer_->sbumpc();
    }
    if (ch == '\r' && buffer_->sgetc() == '\n') buffer_->sbumpc();
    return true;
  }

 private:
  std::streambuf* buffer_;
};

// Text in memory, read through the same line reader as a file.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());  // only ever read
    setg(begin, begin, begin + text.size());
  }
};

// Calls visit(section, key, value) for every key line in file order, with the value as the
// platform hands it out, until visit returns false.
template <typename Visit>
void VisitEntries(std::streambuf* buffer, Visit visit) {
  LineReader reader(buffer);
  std::string raw_line;
  bool first_line = true;
  bool in_section = false;
  std::string_view section;
  std::string section_name;
  while (reader.Next(raw_line)) {
    std::string_view line = raw_line;
    if (first_line && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);  // editors' UTF-8 mark
    first_line = false;
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      section_name = Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      section = section_name;
      in_section = true;
      continue;
    }
    // Keys before the first header belong to no section.
    if (!in_section) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view value = Trim(line.substr(equals + 1));
    // The platform hands text back through a C buffer: a zero byte ends it.
    value = value.substr(0, value.find('\0'));
    // A value in matching quotes is handed out without them, as the platform does.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!visit(section, Trim(line.substr(0, equals)), value)) return;
  }
}

// The value of key in section as the file holds it; nothing when the section or the key is
// missing. The first occurrence wins.
std::optional<std::string> FindValue(std::streambuf* buffer, std::string_view section, std::string_view key) {
  std::optional<std::string> found;
  VisitEntries(buffer, [&](std::string_view in_section, std::string_view name, std::string_view value) {
    if (!EqualsNoCase(in_section, section) || !EqualsNoCase(name, key)) return true;
    found.emplace(value);
    return false;
  });
  return found;
}

// The value, or the default as the platform treats it, cut to the buffer.
std::string ValueOrDefault(std::optional<std::string_view> value, std::string_view fallback,
                           std::size_t buffer_size) {
  std::string result;
  if (value) {
    result = *value;
  } else {
    // The platform strips trailing blanks from the default.
    result = fallback.substr(0, fallback.find('\0'));
    while (!result.empty() && IsBlank(result.back())) result.pop_back();
  }
  result.resize(std::min(result.size(), buffer_size == 0 ? 0 : buffer_size - 1));
  return result;
}

// Leading digits of the value, with an optional sign, as the platform reads them.
int IntOf(std::string_view value, int fallback) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < value.size() && (value[pos] == '-' || value[pos] == '+')) negative = value[pos++] == '-';
  // As on Windows: a missing or empty value gives the default, a value without digits 0.
  if (value.empty()) return fallback;
  if (pos >= value.size() || !std::isdigit(static_cast<unsigned char>(value[pos]))) return 0;
  long long magnitude = 0;
  for (; pos < value.size() && std::isdigit(static_cast<unsigned char>(value[pos])); ++pos) {
    // Clamp rather than overflow: an absurd number in a settings file must not wrap around.
    magnitude = std::min<long long>(magnitude * 10 + (value[pos] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  const long long signed_value = negative ? -magnitude : std::min<long long>(magnitude, INT_MAX);
  return static_cast<int>(signed_value);
}

// A name without a full path is looked up in the system folder, as the platform does. The
// settings reader reaches the system folder while a page's call runs; nothing beyond it.
std::ifstream OpenIni(const FileSystem& files, const std::string& system_folder, std::string_view file) {
  if (file.empty()) return {};
  const ScopedWorkstationSettings settings;
  return files.OpenForReading(win_path::IsFullPath(file) ? std::string(file) : system_folder + std::string(file));
}

}  // namespace

IniIndex::IniIndex(std::string_view text) {
  TextBuffer buffer(text);
  VisitEntries(&buffer, [this](std::string_view section, std::string_view key, std::string_view value) {
    sections_[UpperAnsi(section)].try_emplace(UpperAnsi(key), value);
    return true;
  });
}

std::optional<std::string_view> IniIndex::Find(std::string_view section, std::string_view key) const {
  const auto keys = sections_.find(UpperAnsi(section));
  if (keys == sections_.end()) return std::nullopt;
  const auto value = keys->second.find(UpperAnsi(key));
  if (value == keys->second.end()) return std::nullopt;
  return value->second;
}

std::string IniIndex::ReadString(std::string_view section, std::string_view key, std::string_view fallback,
                                 std::size_t buffer_size) const {
  return ValueOrDefault(Find(section, key), fallback, buffer_size);
}

int IniIndex::ReadInt(std::string_view section, std::string_view key, int fallback) const {
  return IntOf(ReadString(section, key, "", kMaxLineBytes), fallback);
}

IniReader::IniReader(const FileSystem& files, std::string system_folder)
    : files_(files), system_folder_(std::move(system_folder)) {}

std::string IniReader::ReadString(std::string_view section, std::string_view key, std::string_view fallback,
                                  std::size_t buffer_size, std::string_view file) const {
  std::optional<std::string> value;
  std::ifstream in = OpenIni(files_, system_folder_, file);
  if (in) value = FindValue(in.rdbuf(), section, key);
  return ValueOrDefault(value, fallback, buffer_size);
}

int IniReader::ReadInt(std::string_view section, std::string_view key, int fallback, std::string_view file) const {
  return IntOf(ReadString(section, key, "", kMaxLineBytes, file), fallback);
}

std::optional<IniIndex> IniReader::Load(std::string_view file) const {
  std::ifstream in = OpenIni(files_, system_folder_, file);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return IniIndex(text);
}

}  // namespace lumbra
