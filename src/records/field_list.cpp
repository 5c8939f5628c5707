#include "records/field_list.h"

#include <span>
#include <utility>

#include "platform/base/text.h"

namespace lumbra {
namespace {

// A name or value of the list in the code page; the parsers are handed checked lists, so a
// letter the code page lacks is a caller's fault, told as the check tells it.
std::string ToCodePage(std::string_view utf8, std::string_view field) {
  if (auto ansi = ExactAnsiFromUtf8(utf8)) return std::move(*ansi);
  throw FieldListError(*WhyNotAnsi(utf8) + ", in the field " + std::string(field));
}

// Splits a pair at its first "="; a pair without one carries nothing.
bool SplitPair(std::string_view pair, std::string& name, std::string& value) {
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name_text = pair.substr(0, equals);
  name = ToCodePage(name_text, name_text);
  value = ToCodePage(pair.substr(equals + 1), name_text);
  return true;
}

enum class Case { Keep, UpperName, UpperNameAndValue };

// Reads every pair of a group whose pairs are joined by separator. The group need not end
// with the separator: the last pair runs to the end.
FieldMap ParsePairs(std::string_view group, std::string_view separator, Case letter_case) {
  FieldMap map;
  std::string name;
  std::string value;
  while (!group.empty()) {
    const auto end = group.find(separator);
    const auto pair = group.substr(0, end);
    group = end == std::string_view::npos ? std::string_view{} : group.substr(end + separator.size());
    if (!SplitPair(pair, name, value)) continue;
    if (letter_case != Case::Keep) name = UpperAnsi(name);
    if (letter_case == Case::UpperNameAndValue) value = UpperAnsi(value);
    map.insert_or_assign(std::move(name), std::move(value));
  }
  return map;
}

// Where the next of `separators` starts in text, and which it is; npos when none is there.
// The layout's separators never overlap one another, so the first found is the one cut at.
std::pair<std::size_t, std::size_t> NextSeparator(std::string_view text, std::span<const std::string_view> separators) {
  std::pair<std::size_t, std::size_t> next{std::string_view::npos, 0};
  for (const std::string_view separator : separators) {
    const auto at = text.find(separator);
    if (at < next.first) next = {at, separator.size()};
  }
  return next;
}

std::string ReplaceAll(std::string_view value, char from, std::string_view to) {
  std::string result;
  result.reserve(value.size());
  for (const char c : value) {
    if (c == from) {
      result += to;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

bool SplitAt(std::string& text, std::string& head, std::string_view separator) {
  if (separator.empty()) return false;
  const auto at = text.find(separator);
  if (at == std::string::npos) {
    head = std::move(text);
    text.clear();
    return false;
  }
  head = text.substr(0, at);
  text.erase(0, at + separator.size());
  return true;
}

bool IsBatchForm(std::string_view list) { return list.find(kPairSeparator) != std::string_view::npos; }

std::vector<std::string> CutBatchList(std::string& list) {
  if (!list.ends_with(kRecordSeparator)) list += kRecordSeparator;
  std::vector<std::string> records;
  std::string_view rest = list;
  while (!rest.empty()) {
    const auto end = rest.find(kRecordSeparator);
    records.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + kRecordSeparator.size());
  }
  return records;
}

std::string TakeFieldGroup(std::string_view record, FieldMap& fields) {
  const auto end = record.find(kGroupSeparator);
  fields = ParsePairs(record.substr(0, end), kPairSeparator, Case::UpperName);
  if (end == std::string_view::npos) return {};
  std::string_view rest = record.substr(end + kGroupSeparator.size());
  if (rest.ends_with(kGroupSeparator)) rest.remove_suffix(kGroupSeparator.size());
  return std::string(rest);
}

// The appended pair separator keeps the rest from ever being empty, so every record has at
// least one descriptor: the print run numbers its photo files by descriptor.
PhotoGroupReader::PhotoGroupReader(std::string_view photo_groups) : rest_(photo_groups) { rest_ += kPairSeparator; }

FieldMap PhotoGroupReader::Take() {
  std::string group;
  SplitAt(rest_, group, kGroupSeparator);
  return ParsePairs(group, kPairSeparator, Case::Keep);
}

std::string PhotoGroupReader::Rest() const {
  std::string_view rest = rest_;
  if (rest.ends_with(kPairSeparator)) rest.remove_suffix(kPairSeparator.size());
  return std::string(rest);
}

std::vector<FieldMap> ParsePhotoGroups(std::string_view photo_groups) {
  PhotoGroupReader reader(photo_groups);
  std::vector<FieldMap> photos;
  while (!reader.Done()) photos.push_back(reader.Take());
  return photos;
}

PrintRecord ParseBatchRecord(std::string_view record) {
  PrintRecord parsed;
  const std::string photo_groups = TakeFieldGroup(record, parsed.fields);
  parsed.photos = ParsePhotoGroups(photo_groups);
  return parsed;
}

std::vector<std::string> CutSingleCardList(std::string_view list) {
  std::vector<std::string> records;
  while (!list.empty()) {
    const auto end = list.find(kSingleRecordSeparator);
    records.emplace_back(list.substr(0, end));
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + kSingleRecordSeparator.size());
  }
  return records;
}

FieldMap ParseSingleCardRecord(std::string_view record) {
  return ParsePairs(record, kSinglePairSeparator, Case::UpperNameAndValue);
}

// Every text between two separators of the layout is a pair, whichever separator ends it (the
// cuts by record, group and pair give the same pieces), so each is checked as a whole.
std::optional<std::string> FieldListRefusal(std::string_view list, LetterNaming naming) {
  static constexpr std::string_view kBatch[] = {kRecordSeparator, kGroupSeparator, kPairSeparator};
  static constexpr std::string_view kSingle[] = {kSingleRecordSeparator, kSinglePairSeparator};
  const std::span<const std::string_view> separators =
      IsBatchForm(list) ? std::span<const std::string_view>(kBatch) : std::span<const std::string_view>(kSingle);
  std::size_t characters_before = 0;
  for (std::string_view rest = list; !rest.empty();) {
    const auto [at, length] = NextSeparator(rest, separators);
    const std::string_view pair = rest.substr(0, at);
    if (const auto found = FirstUncarried(pair)) {
      const std::string_view field = pair.substr(0, pair.find('='));
      // A message box holds component text only: a name the code page lacks is not repeated there.
      const bool name_shown = naming == LetterNaming::Quoted || !FirstUncarried(field);
      return UncarriedRefusal(pair, *found, naming, characters_before + found->position) +
             (name_shown ? ", in the field " + std::string(field) : ", in a field's name");
    }
    if (at == std::string_view::npos) break;
    characters_before += Utf8Length(rest.substr(0, at + length));
    rest.remove_prefix(at + length);
  }
  return std::nullopt;
}

std::string EscapeQuotes(std::string_view value) { return ReplaceAll(value, '"', "''"); }

std::string EscapeAmpersands(std::string_view value) { return ReplaceAll(value, '&', "%26"); }

}  // namespace lumbra
