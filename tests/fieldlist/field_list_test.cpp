/*
 * Tests the field-list parser that turns a page's text into print records. A list is first checked
 * by FieldListRefusal against the active code page. Then, depending on IsBatchForm, it is cut into
 * records by CutBatchList or CutSingleCardList. Each record is parsed by ParseBatchRecord, which
 * yields fields through TakeFieldGroup plus photo descriptor groups, or by ParseSingleCardRecord,
 * which yields a flat map. The code-page tests set the workstation code page per case with
 * CodePageScope, because conversion and upper-casing depend on it. The escape helpers are checked
 * separately.
 */
#include "records/field_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_page_scope.h"
#include "office_names.h"
#include "platform/base/code_page.h"

namespace lumbra {
namespace {

// Separators spelled out, so the cases read like the page's text (UTF-8, as the page sets it).
const std::string P(kPairSeparator);
const std::string G(kGroupSeparator);
const std::string R(kRecordSeparator);
const std::string B(kSingleRecordSeparator);
const std::string F(kSinglePairSeparator);

// One SplitAt call: the input text and separator, the expected return value, the expected head,
// and what is left in the text afterwards.
struct SplitCase {
  std::string text;
  std::string separator;
  bool found;
  std::string head;
  std::string rest;
};

// The cases fit this rule: on a hit, head takes everything before the first separator and text
// keeps everything after it. On a miss, the whole text moves into head and text becomes empty
// ("abc" gives head "abc", rest "").
TEST(SplitAt, CutsAtTheFirstSeparatorOnly) {
  const std::vector<SplitCase> cases = {
      {"a=b=c", "=", true, "a", "b=c"},
      {"=x", "=", true, "", "x"},
      {"x=", "=", true, "x", ""},
      {"abc", "=", false, "abc", ""},
      {"", "=", false, "", ""},
      {"a" + R + "b" + R, R, true, "a", "b" + R},
      // A separator that is only partly present is not found.
      {"a\u00A9-b", P, false, "a\u00A9-b", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // Head starts as "old" so every case proves SplitAt overwrites it, even when the new head is
    // empty, as with "=x".
    std::string head = "old";
    EXPECT_EQ(SplitAt(text, head, c.separator), c.found) << c.text;
    EXPECT_EQ(head, c.head) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

// Unlike a separator that is merely absent, an empty separator moves nothing into head and leaves
// both strings as they were.
TEST(SplitAt, EmptySeparatorChangesNothing) {
  std::string text = "abc";
  std::string head = "old";
  EXPECT_FALSE(SplitAt(text, head, ""));
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(head, "old");
}

// Only the pair separator's own byte sequence makes a list batch form, wherever it stands ("x"
// followed by it counts). Other separators do not, and neither does empty text.
TEST(IsBatchForm, NeedsThePairSeparatorItself) {
  EXPECT_TRUE(IsBatchForm("A=1" + P + "B=2"));
  EXPECT_TRUE(IsBatchForm("x" + P));
  EXPECT_FALSE(IsBatchForm("A=1" + G + "TABLEID=1"));  // the group separator's bytes in another order
  EXPECT_FALSE(IsBatchForm("A=1" + F + "B=2" + B));
  EXPECT_FALSE(IsBatchForm(""));
}

// A list as the page writes it, and the records it must be cut into, in order.
struct CutCase {
  std::string list;
  std::vector<std::string> records;
};

// Separators between records are kept as empty records, and a leading separator gives an empty
// first record. One trailing separator adds none: "A=1", R, R, "B=2", R gives "A=1", "" and "B=2".
TEST(CutBatchList, RecordsInOrderWithEmptyOnesCounted) {
  const std::vector<CutCase> cases = {
      {"A=1", {"A=1"}},
      {"A=1" + R, {"A=1"}},
      {"A=1" + R + "B=2", {"A=1", "B=2"}},
      {"A=1" + R + R + "B=2" + R, {"A=1", "", "B=2"}},
      {R + "A=1", {"", "A=1"}},
      // A separator split by the page's text is no separator.
      {"A=<&KVPrint" + R, {"A=<&KVPrint"}},
  };
  for (const auto& c : cases) {
    std::string list = c.list;
    EXPECT_EQ(CutBatchList(list), c.records) << c.list;
    // CutBatchList takes the list by reference and may append to it, so the copy made above keeps
    // the case's text intact for the failure message.
    EXPECT_TRUE(list.ends_with(R)) << "the list is left ending with the record separator";
  }
}

// Calling it on a list that already ends with the record separator leaves the list unchanged, so
// repeated calls never stack separators.
TEST(CutBatchList, AppendsTheSeparatorOnlyWhenMissing) {
  std::string list = "A=1" + R;
  CutBatchList(list);
  EXPECT_EQ(list, "A=1" + R);
  list = "A=1";
  CutBatchList(list);
  EXPECT_EQ(list, "A=1" + R);
}

// Names are upper-cased and values kept verbatim. Only the first '=' splits a pair, so "a=b=c"
// survives as a value. An empty value is kept, and a later duplicate name overwrites the earlier
// one, so FIRST ends as "Eve".
TEST(ParseBatchRecord, FieldGroupNamesUpperCasedValuesKept) {
  const PrintRecord record =
      ParseBatchRecord("first=Ann" + P + "Note=a=b=c" + P + "EMPTY=" + P + "first=Eve" + P + "\u00E9t\u00E9=x");
  // The expected upper-cased accented name is written as single code-page bytes, not UTF-8:
  // parsing converts out of the page's UTF-8.
  const FieldMap expected = {{"FIRST", "Eve"}, {"NOTE", "a=b=c"}, {"EMPTY", ""}, {"\xC9T\xC9", "x"}};
  EXPECT_EQ(record.fields, expected);
}

TEST(ParseBatchRecord, PairsWithoutEqualsAreIgnored) {
  // Adjacent pair separators, a group ending with one, a bare word.
  const PrintRecord record =
      ParseBatchRecord("A=1" + P + P + "WORD" + P + "B=2" + P + G + "TABLEID=7" + P + P + "junk" + P);
  // Pairs with no '=' are dropped silently, as are the empty pieces between adjacent separators.
  // The part after the group separator becomes a photo group.
  EXPECT_EQ(record.fields, (FieldMap{{"A", "1"}, {"B", "2"}}));
  ASSERT_EQ(record.photos.size(), 1u);
  EXPECT_EQ(record.photos[0], (FieldMap{{"TABLEID", "7"}}));
}

// Each group separator starts a new photo group. Unlike field names, photo-group names keep the
// case they were written in, and values keep '&' and '='.
TEST(ParseBatchRecord, PhotoGroupsInOrderWithNamesAsWritten) {
  const PrintRecord record = ParseBatchRecord("A=1" + G + "TABLEID=7" + P + "COLUMN=pic&x" + P + "WHERE=id=5" + P +
                                              "LINKFIELDNAME=photo" + G + "tableid=8" + P + "LinkFieldName=sig");
  ASSERT_EQ(record.photos.size(), 2u);
  EXPECT_EQ(record.photos[0], (FieldMap{{"TABLEID", "7"},
                                        {"COLUMN", "pic&x"},
                                        {"WHERE", "id=5"},
                                        {"LINKFIELDNAME", "photo"}}));
  // Lower-case names are not the recognised ones: no photo is fetched for this group.
  EXPECT_EQ(record.photos[1], (FieldMap{{"tableid", "8"}, {"LinkFieldName", "sig"}}));
  EXPECT_EQ(record.photos[1].count(std::string(kPhotoTableId)), 0u);
}

// A record's text and the number of photo descriptor groups ParseBatchRecord must produce for it.
struct DescriptorCase {
  std::string record;
  std::size_t descriptors;  // each uses up one photo number in the batch run
};

// The cases fit this rule: take the text after the first group separator, drop one trailing group
// separator, and split the rest on group separators. Nothing left still means one empty group. For
// example, "A=1" G "T=1" G G leaves "T=1" G, which splits into "T=1" and an empty group, giving 2.
TEST(ParseBatchRecord, EveryRecordHasAtLeastOneDescriptor) {
  const std::vector<DescriptorCase> cases = {
      {"A=1", 1},
      {"A=1" + G, 1},
      {"A=1" + G + G, 1},
      {"A=1" + G + "T=1", 1},
      {"A=1" + G + "T=1" + G, 1},
      {"A=1" + G + "T=1" + G + G, 2},
      {"A=1" + G + "T=1" + G + "T=2", 2},
      {"A=1" + G + G + "T=2", 2},
      {"", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseBatchRecord(c.record).photos.size(), c.descriptors) << c.record;
  }
}

// Because one trailing group separator is dropped before splitting, a record ending with one
// yields the same fields and photo groups as without it.
TEST(ParseBatchRecord, TrailingGroupSeparatorParsesLikeWithout) {
  const std::string record = "A=1" + P + "B=x" + G + "TABLEID=1" + P + "LINKFIELDNAME=PHOTO";
  const PrintRecord plain = ParseBatchRecord(record);
  const PrintRecord ended = ParseBatchRecord(record + G);
  EXPECT_EQ(plain.fields, ended.fields);
  EXPECT_EQ(plain.photos, ended.photos);
}

// TakeFieldGroup parses the text before the first group separator into the map and returns the
// rest minus one trailing separator. With no separator it returns "". After the second call the
// map holds only A=2.
TEST(TakeFieldGroup, LeavesThePhotoGroupText) {
  FieldMap fields;
  EXPECT_EQ(TakeFieldGroup("A=1" + G + "T=1" + G + "T=2" + G, fields), "T=1" + G + "T=2");
  EXPECT_EQ(fields, (FieldMap{{"A", "1"}}));
  EXPECT_EQ(TakeFieldGroup("A=2", fields), "");
  EXPECT_EQ(fields, (FieldMap{{"A", "2"}}));
}

// Unlike the batch cut, an empty list gives no records at all, and a lone separator gives one
// empty record.
TEST(CutSingleCardList, TrailingSeparatorAddsNoRecord) {
  const std::vector<CutCase> cases = {
      {"A=1", {"A=1"}},
      {"A=1" + B, {"A=1"}},
      {"A=1" + B + "B=2", {"A=1", "B=2"}},
      {"A=1" + B + B + "B=2", {"A=1", "", "B=2"}},
      {B, {""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CutSingleCardList(c.list), c.records) << c.list;
}

// Both names and values are upper-cased here. Bare words and empty pairs are dropped, the later
// TYPE wins, and a value keeps any further '='.
TEST(ParseSingleCardRecord, NamesAndValuesUpperCased) {
  const FieldMap record = ParseSingleCardRecord("header0_1=42" + F + "type=staff" + F + "name=\u00E9va=x" + F + "bare" +
                                                F + F + "type=visitor" + F);
  const FieldMap expected = {{"HEADER0_1", "42"}, {"TYPE", "VISITOR"}, {"NAME", "\xC9VA=X"}};
  EXPECT_EQ(record, expected);
}

// The list is cut on the separator characters before anything is converted, so under every
// code page a letter that shares a separator's byte (р is F0 in 1251) stays a letter, and a page
// written for 1252 cuts the same way.
TEST(FieldListCodePages, NamesWithTheSeparatorsBytesSurviveBothLayouts) {
  // CodePageScope sets the workstation code page for this iteration only, so each office name is
  // converted with its own page.
  for (const testing::OfficeName& office : testing::OfficeNames()) {
    SCOPED_TRACE(office.code_page);
    testing::CodePageScope code_page(office.code_page);
    // value() throws when the name cannot be held exactly in this code page, which fails the test
    // instead of testing a lossy name.
    const std::string ansi = ExactAnsiFromUtf8(office.name).value();
    ASSERT_NE(ansi.find_first_of("\xA9\xAE\xB6\xDE\xF0\xFE"), std::string::npos) << "the name tests what it should";

    // The name appears as a value in both single-card records. The second record only checks that
    // the cut finds exactly two records.
    const std::string single = "HEADER0_1=E1" + F + "NAME=" + office.name + F + "TYPE=staff" + B + "NAME=" + office.name;
    EXPECT_EQ(FieldListRefusal(single, LetterNaming::Quoted), std::nullopt);
    const std::vector<std::string> records = CutSingleCardList(single);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(ParseSingleCardRecord(records[0]),
              (FieldMap{{"HEADER0_1", "E1"}, {"NAME", UpperAnsi(ansi)}, {"TYPE", "STAFF"}}));

    // The name is placed as a value, as a field name and as a photo-group value, so every position
    // where a separator byte could clash is covered.
    std::string batch = "NAME=" + office.name + P + office.name + "=x" + G + "WHERE=" + office.name + R + "NAME=b";
    EXPECT_EQ(FieldListRefusal(batch, LetterNaming::Quoted), std::nullopt);
    ASSERT_TRUE(IsBatchForm(batch));
    const std::vector<std::string> batch_records = CutBatchList(batch);
    ASSERT_EQ(batch_records.size(), 2u);
    const PrintRecord record = ParseBatchRecord(batch_records[0]);
    // A field name goes through UpperAnsi in the code page, while a value keeps its converted
    // bytes unchanged.
    EXPECT_EQ(record.fields, (FieldMap{{"NAME", ansi}, {UpperAnsi(ansi), "x"}}));
    // A photo group's value is converted to the code page too, while its name WHERE keeps its
    // spelling.
    EXPECT_EQ(record.photos, (std::vector<FieldMap>{{{"WHERE", ansi}}}));
  }
}

// A letter the code page cannot carry is named with the field it is in, its position in the
// whole list and the code page; as a message box's text, by its code point.
TEST(FieldListCodePages, ALetterTheCodePageLacksIsRefusedNamingTheField) {
  // Code page 1251 cannot hold the letters used below, so each of them must be refused.
  testing::CodePageScope cyrillic(1251);
  const std::string tail = ", which the workstation's code page (Windows-1251) cannot hold";
  const std::string list = "TYPE=staff" + F + "NAME=\u00DE\u00F3ra" + B + "X=1";
  // The position is counted in the whole list, not in the field. The two namings differ only in
  // how the letter is shown: quoted, or as U+ and four hex digits.
  EXPECT_EQ(FieldListRefusal(list, LetterNaming::Quoted), "The text holds \"\u00DE\" (position 17)" + tail + ", in the field NAME");
  EXPECT_EQ(FieldListRefusal(list, LetterNaming::CodePoint), "The text holds U+00DE (position 17)" + tail + ", in the field NAME");
  // A letter in a name, rather than in a value, is reported as being in a field's name, not in a
  // named field.
  EXPECT_EQ(FieldListRefusal("A=1" + P + "\u0141=2", LetterNaming::CodePoint),
            "The text holds U+0141 (position 7)" + tail + ", in a field's name");
  // Separators a 1252 page writes are no letters of the list, whatever the code page.
  EXPECT_EQ(FieldListRefusal("A=1" + P + "B=2" + G + "T=1" + R + R, LetterNaming::Quoted), std::nullopt);
  // Parsing refuses such a letter by throwing FieldListError rather than dropping or replacing it.
  EXPECT_THROW(ParseSingleCardRecord("NAME=\u00DE"), FieldListError);
}

// A value and what each of the two escape helpers must make of it.
struct EscapeCase {
  std::string value;
  std::string quotes;
  std::string ampersands;
};

// EscapeQuotes turns each '"' into two single quotes, and EscapeAmpersands turns each '&' into
// "%26". Neither touches "%20" or existing single quotes, so "\"&\"" becomes "''&''" and
// "\"%26\"".
TEST(Escape, ReplacesOnlyItsOwnCharacter) {
  const std::vector<EscapeCase> cases = {
      {"", "", ""},
      {"plain %20 'x'", "plain %20 'x'", "plain %20 'x'"},
      {"say \"hi\"", "say ''hi''", "say \"hi\""},
      {"a&b&&c", "a&b&&c", "a%26b%26%26c"},
      {"\"&\"", "''&''", "\"%26\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeQuotes(c.value), c.quotes) << c.value;
    EXPECT_EQ(EscapeAmpersands(c.value), c.ampersands) << c.value;
  }
}

}  // namespace
}  // namespace lumbra
