#pragma once
// The FieldInfoList text the page hands the print control, cut into print records.
// Two layouts: the batch layout (records of a field group and photo groups, with multi-character
// separators) and the single-card layout (records of pairs, with one-character separators).
//
// The list is the page's own text, UTF-8 as the automation interface carries it, and it is cut
// on the separator characters © ® ¶ ð (the Windows-1252 characters a page writes). Only then is
// each name and value converted to the workstation's code page, so a letter that shares a
// separator's byte in that code page (1251: р is F0, 1250: đ) is an ordinary letter.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/text.h"

namespace lumbra {

inline constexpr std::string_view kRecordSeparator = "<&KVPrintRecSep>";
inline constexpr std::string_view kGroupSeparator = "\u00A9\u00AE-";   // ©®-
inline constexpr std::string_view kPairSeparator = "\u00A9-\u00AE";    // ©-®
inline constexpr std::string_view kSingleRecordSeparator = "\u00B6";   // ¶
inline constexpr std::string_view kSinglePairSeparator = "\u00F0";     // ð

// Names with a meaning of their own in a batch record's field group.
inline constexpr std::string_view kLinkFileNameField = "LINKFILENAME";
inline constexpr std::string_view kDataViewIdField = "DATAVIEWID";
// Names recognised in a photo group, exactly so.
inline constexpr std::string_view kPhotoTableId = "TABLEID";
inline constexpr std::string_view kPhotoColumn = "COLUMN";
inline constexpr std::string_view kPhotoWhere = "WHERE";
inline constexpr std::string_view kPhotoLinkFieldName = "LINKFIELDNAME";
// Names with a meaning of their own in a single-card record.
inline constexpr std::string_view kPersonKeyField = "HEADER0_1";
inline constexpr std::string_view kRecordTypeField = "TYPE";

// NAME to VALUE, both in the workstation's code page; a later pair with the same NAME replaces
// an earlier one; lookups are exact.
using FieldMap = std::map<std::string, std::string>;

// A name or value the code page cannot carry; the parsers throw it for a list that was not
// checked with FieldListRefusal first.
class FieldListError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Why the list cannot be printed: its first letter, outside the layout's separators, that the
// workstation's code page cannot carry, with its position in the whole list (characters from 1)
// and the field it is in, as in "The text holds "Ł" (position 33), which the workstation's code
// page (Windows-1252) cannot hold, in the field NAME". Nothing when every name and value fits.
std::optional<std::string> FieldListRefusal(std::string_view list, LetterNaming naming);

// Finds the first occurrence of separator in text. Found: head := the text before it,
// text := the text after it, true. Not found: head := text, text := "", false.
// An empty separator gives false and changes nothing.
bool SplitAt(std::string& text, std::string& head, std::string_view separator);

// The batch layout is selected whenever the list holds a pair separator anywhere.
bool IsBatchForm(std::string_view list);

// Cuts a batch list into its records, in order. A list that does not end with the record
// separator gets one appended first (the caller's text changes, as the property does).
// An empty record (two separators in a row) is kept: it counts but prints nothing.
std::vector<std::string> CutBatchList(std::string& list);

// One batch record, parsed.
struct PrintRecord {
  // From the field group: NAME upper-cased, VALUE unchanged.
  FieldMap fields;
  // One map per photo group, in order, NAME and VALUE unchanged. A record without photo
  // groups still yields one (empty) descriptor.
  std::vector<FieldMap> photos;
};

// The field group of a batch record, parsed into `fields`; returns the rest of the record
// (the photo-group text, without a trailing group separator), which is what the record's
// property holds until its photo groups are read.
std::string TakeFieldGroup(std::string_view record, FieldMap& fields);
// Reads the photo groups of that rest one at a time, so a run that stops at a group can leave
// the part of the record not yet read. A record without photo groups still has one (empty).
class PhotoGroupReader {
 public:
  explicit PhotoGroupReader(std::string_view photo_groups);
  bool Done() const { return rest_.empty(); }
  // The next group's descriptor: NAME and VALUE unchanged.
  FieldMap Take();
  // What is not read yet, as the record holds it (without the separator the reader appends).
  std::string Rest() const;

 private:
  std::string rest_;
};
// The photo groups of that rest, one descriptor per group.
std::vector<FieldMap> ParsePhotoGroups(std::string_view photo_groups);
// Both steps at once.
PrintRecord ParseBatchRecord(std::string_view record);

// Cuts a single-card list at every ¶; a trailing ¶ adds no record, an empty record between two
// separators is kept (it counts but prints nothing).
std::vector<std::string> CutSingleCardList(std::string_view list);

// One single-card record: pairs joined by ð, NAME and VALUE both upper-cased.
FieldMap ParseSingleCardRecord(std::string_view record);

// Pairs without "=" (an empty pair included) carry nothing and are ignored by both parsers.

// Every double quote becomes two apostrophes, for values put between double quotes in a
// command.
std::string EscapeQuotes(std::string_view value);
// Every "&" becomes "%26", for values put into a query.
std::string EscapeAmpersands(std::string_view value);

}  // namespace lumbra
