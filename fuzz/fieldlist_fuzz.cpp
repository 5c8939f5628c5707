// The FieldInfoList text comes straight from the page: both layouts must cut and parse any
// text (or refuse it), and the parsed records must keep the shape the print runs rely on.
#include <cstdint>
#include <cstdlib>

#include "fuzz_files.h"
#include "records/field_list.h"

using namespace lumbra;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);

  // A name or value the code page cannot carry is refused, never printed as something else.
  try {
    std::string list(input);
    for (const std::string& record : CutBatchList(list)) {
      Check(record.find(kRecordSeparator) == std::string::npos);
      const PrintRecord parsed = ParseBatchRecord(record);
      Check(!parsed.photos.empty());
      for (const auto& [name, value] : parsed.fields) Check(name.find("\xA9-\xAE") == std::string::npos);
      FieldMap fields;
      const std::string photo_groups = TakeFieldGroup(record, fields);
      Check(fields == parsed.fields && ParsePhotoGroups(photo_groups) == parsed.photos);
    }
    Check(list.ends_with(kRecordSeparator));
  } catch (const FieldListError&) {
    // The check sees what the cut sees, for a list in the batch layout.
    Check(FieldListRefusal(input, LetterNaming::Quoted).has_value() || !IsBatchForm(input));
  }

  try {
    for (const std::string& record : CutSingleCardList(input)) {
      for (const auto& [name, value] : ParseSingleCardRecord(record)) Check(name.find('=') == std::string::npos);
    }
  } catch (const FieldListError&) {
    Check(FieldListRefusal(input, LetterNaming::Quoted).has_value() || IsBatchForm(input));
  }

  const std::string quoted = EscapeQuotes(input);
  Check(quoted.find('"') == std::string::npos);
  const std::string escaped = EscapeAmpersands(input);
  Check(escaped.find('&') == std::string::npos);

  std::string text(input);
  std::string head;
  const std::string_view separator = input.substr(0, size % 4);
  const bool found = SplitAt(text, head, separator);
  Check(found ? head.size() + separator.size() + text.size() == size : (separator.empty() || text.empty()));
  return 0;
}
