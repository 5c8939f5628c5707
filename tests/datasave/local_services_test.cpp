#include <gtest/gtest.h>

#include "data_save_fixture.h"
#include "datasave/data_save_object.h"

namespace lumbra::testing {
namespace {

class DataSaveObjectTest : public DataSaveTest {
 protected:
  // Built from services_ once the DataSaveTest base exists, so the object and the test share the
  // same site, registry, UI and files.
  DataSaveObject object_{services_};
};

// Dispatch ids start at 1, so id i+1 must name expected[i]. Scripts reach members by these ids.
TEST_F(DataSaveObjectTest, MembersInDispatchOrder) {
  const std::vector<std::string> expected = {
      "SendData", "DLLVERSION", "FieldInfoList", "PORT", "ServerURL", "SelectBlob", "CleanUp",
      "AppPath", "BlobSelected", "GetUserName", "GetPassword", "GetBio", "CallASP", "GetData",
      "GetRegValue", "BrowseForFile", "WriteTextFile", "ReadTextFile", "CleanUpNoDelete", "RemoveFile", "ReadPicture"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(object_.Dispatch().NameOfId(static_cast<DispId>(i + 1)), expected[i]);
  }
  // Id 22 is one past the 21 names and yields an empty name, not an error.
  EXPECT_EQ(object_.Dispatch().NameOfId(22), "");
  EXPECT_EQ(object_.Dispatch().InterfaceName(), "IDataSave");
}

TEST_F(DataSaveObjectTest, TheTableDeclaresBrowseFlags) {
  const auto& enums = object_.Dispatch().Enums();
  ASSERT_EQ(enums.size(), 1u);
  EXPECT_EQ(enums[0].name, "BrowseFlags");
  // All 24 constants are counted, but only six are checked by value, spread from 0x1 to 0x800000.
  EXPECT_EQ(enums[0].constants.size(), 24u);
  const struct {
    const char* name;
    std::int32_t value;
  } samples[] = {{"BFF_READONLY", 0x1},       {"BFF_OVERWRITEPROMPT", 0x2}, {"BFF_HIDEREADONLY", 0x4},
                 {"BFF_PATHMUSTEXIST", 0x800}, {"BFF_FILEMUSTEXIST", 0x1000}, {"BFF_ENABLESIZING", 0x800000}};
  for (const auto& sample : samples) EXPECT_EQ(object_.Dispatch().EnumValue(sample.name), sample.value) << sample.name;
}

TEST_F(DataSaveObjectTest, ANewObjectIsEmptyAndCallASPDoesNothing) {
  // Each string property starts empty, keeps a value that is put into it, and holds it on that
  // object only.
  for (const char* property : {"DLLVERSION", "FieldInfoList", "PORT", "ServerURL", "AppPath"}) {
    EXPECT_EQ(object_.Get(property), Variant("")) << property;
    // Set on one object, a value is neither shared with nor left for the next.
    object_.Put(property, Variant("set"));
    EXPECT_EQ(object_.Get(property), Variant("set")) << property;
    // A second object built on the same services_ still reads empty, so the values live in the
    // object, not in the services.
    EXPECT_EQ(DataSaveObject(services_).Get(property), Variant("")) << property;
  }
  // A fresh object has no blob selected.
  EXPECT_EQ(DataSaveObject(services_).Call("BlobSelected"), Variant::Boolean(false));
  // CallASP answers an empty string and sends nothing; the site's request list stays empty.
  EXPECT_EQ(object_.Call("CallASP", {Variant("/x.asp")}), Variant(""));
  EXPECT_TRUE(site_.Requests().empty());
}

TEST_F(DataSaveObjectTest, TextCrossesAsUtf8AndIsKeptAsAnsi) {
  // The two UTF-8 bytes C3 A9 arrive, are stored as the single byte E9, and are turned back into
  // C3 A9 when read.
  object_.Put("FieldInfoList", Variant("Jos\xC3\xA9"));
  EXPECT_EQ(object_.Logic().properties.field_info_list, "Jos\xE9");
  EXPECT_EQ(object_.Get("FieldInfoList"), Variant("Jos\xC3\xA9"));
}

// Only ComError is caught. Any other exception leaves the lambda and fails the test, and returning
// normally is reported as a failure too.
void ExpectAutomationError(const std::function<void()>& call, const std::string& description) {
  try {
    call();
    ADD_FAILURE() << "no automation error";
  } catch (const ComError& error) {
    EXPECT_EQ(error.Code(), DISP_E_EXCEPTION);
    EXPECT_EQ(error.Description(), description);
    EXPECT_EQ(error.Source(), "Quorra.DataSave.1");
    EXPECT_EQ(error.Interface(), "IDataSave");
  }
}

TEST_F(DataSaveObjectTest, TheThreeAutomationErrors) {
  // Hive 4 raises this error, while hive 0 in RegistryReads answers an empty string instead.
  ExpectAutomationError([&] { object_.Call("GetRegValue", {Variant(std::int16_t{4}), "Software", "x"}); },
                        "Invalid Registry Handle");
  const std::string missing = (root_.root / "none.txt").string();
  // A missing file and a missing folder on the path both give the same text, with the full path in
  // front.
  ExpectAutomationError([&] { object_.Call("ReadTextFile", {Variant(missing)}); },
                        missing + ": The system cannot find the file specified.");
  const std::string no_folder = (root_.root / "no" / "such.txt").string();
  ExpectAutomationError([&] { object_.Call("WriteTextFile", {Variant(no_folder), "text"}); },
                        no_folder + ": The system cannot find the file specified.");
}

TEST_F(DataSaveObjectTest, RegistryReads) {
  // LocalMachine holds Name and CurrentUser holds Count; the cases read Name with hive 2 and Count
  // with hive 1.
  registry_.SetValue(Hive::LocalMachine, "Software\\Korvel", "Name", RegValue::Text("Jos\xE9"));
  registry_.SetValue(Hive::CurrentUser, "Software\\Korvel", "Count", RegValue::Number(0x00004241));
  struct Case {
    std::int16_t hive;
    const char* key;
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {2, "Software\\Korvel", "Name", "Jos\xC3\xA9"},
      {2, "SOFTWARE\\korvel", "name", "Jos\xC3\xA9"},
      {1, "Software\\Korvel", "Count", "AB"},  // the number's bytes up to the first zero
      {2, "Software\\Missing", "Name", ""},
      {2, "Software\\Korvel", "Missing", ""},
      {0, "Software\\Korvel", "Name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(object_.Call("GetRegValue", {Variant(c.hive), c.key, c.value}), Variant(c.expected));
  }
}

TEST_F(DataSaveObjectTest, ADamagedHiveIsToldAndStopsNothing) {
  // Overwrites the LocalMachine hive file with text that does not parse.
  std::ofstream(root_.RegistryDir() / "HKEY_LOCAL_MACHINE.reg") << "not a registry file\n[unclosed\n";
  EXPECT_EQ(object_.Call("GetRegValue", {Variant(std::int16_t{2}), "Software", "x"}), Variant(""));
  // The damaged hive is reported once, as a UI message naming the file, and the read still answers
  // an empty string.
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("HKEY_LOCAL_MACHINE.reg"), std::string::npos);
  site_.answer = [](const SeenRequest&) { return Answer{200, "a=1"}; };
  object_.Logic().properties = data_save_.properties;
  EXPECT_EQ(object_.Call("GetData", {Variant("/page.asp?a=1")}), Variant("a=1"));
}

TEST_F(DataSaveObjectTest, TextFilesRoundTripAndRemoval) {
  const std::string path = (root_.root / "note.txt").string();
  // The text is UTF-8 and holds a CR LF pair and ë as C3 AB.
  const std::string text = "line one\r\nZo\xC3\xAB\n";
  object_.Call("WriteTextFile", {Variant(path), Variant(text)});
  // On disk ë becomes the single byte EB and CR LF stays as it is.
  EXPECT_EQ(Read(path), "line one\r\nZo\xEB\n");  // one byte per character, no conversion
  // The written file can be read and written by its owner only, with no other permission bit set.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(object_.Call("ReadTextFile", {Variant(path)}), Variant(text));
  // Zero bytes are not text: ReadTextFile stops at the first one, so "ab\0cd" reads as "ab".
  Write("zero.txt", std::string("ab\0cd", 5));
  EXPECT_EQ(object_.Call("ReadTextFile", {Variant((root_.root / "zero.txt").string())}), Variant("ab"));
  // RemoveFile answers true when it deleted the file and false when there was none to delete, not
  // an error.
  EXPECT_EQ(object_.Call("RemoveFile", {Variant(path)}), Variant::Boolean(true));
  EXPECT_EQ(object_.Call("RemoveFile", {Variant(path)}), Variant::Boolean(false));
}

// A page reads back what it captured or shrank: the whole picture, typed by its bytes.
TEST_F(DataSaveObjectTest, PicturesReadBackAsDataUrls) {
  // One row per picture file. A value of expected that starts with "data:" is the answer; any
  // other value is the error text after the path.
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;  // the data URL, or the error's reason after the path
  };
  const Case cases[] = {
      {"photo.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "data:image/jpeg;base64,/9j/4AAQSkZJRg=="},
      {"photo.JPG.BAK", std::string("\x89PNG\r\n\x1A\n\0", 9), "data:image/png;base64,iVBORw0KGgoA"},
      {"sign.gif", "GIF89a", "data:image/gif;base64,R0lGODlh"},
      {"note.jpg", "not a picture", ": the file is no JPEG, PNG, GIF or BMP picture."},
      {"empty.jpg", "", ": the file is no JPEG, PNG, GIF or BMP picture."},
      {"huge.jpg", "\xFF\xD8\xFF" + std::string(DataSave::kLargestPicture, 'x'),
       ": the picture is larger than the 8 MiB this service reads."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.bytes);
    // The prefix decides whether the call must answer or must raise an automation error.
    if (std::string_view(c.expected).starts_with("data:")) {
      EXPECT_EQ(object_.Call("ReadPicture", {Variant(path)}), Variant(c.expected));
    } else {
      ExpectAutomationError([&] { object_.Call("ReadPicture", {Variant(path)}); }, path + c.expected);
    }
  }
  const std::string missing = (root_.root / "gone.jpg").string();
  ExpectAutomationError([&] { object_.Call("ReadPicture", {Variant(missing)}); },
                        missing + ": The system cannot find the file specified.");
  // Picture errors go out only as exceptions; none of them shows a UI message.
  EXPECT_TRUE(Messages().empty());
}

// A file without a write bit is read-only for every account, root included (CI runs as root).
TEST_F(DataSaveObjectTest, ReadOnlyFilesStay) {
  const std::string locked = Write("locked.txt", "keep me");
  // Leaves only read bits, for the owner and the group.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  // RemoveFile refuses the read-only file with false, and WriteTextFile raises Access is denied;
  // the content is checked unchanged afterwards.
  EXPECT_EQ(object_.Call("RemoveFile", {Variant(locked)}), Variant::Boolean(false));
  ExpectAutomationError([&] { object_.Call("WriteTextFile", {Variant(locked), "new text"}); },
                        locked + ": Access is denied.");
  EXPECT_EQ(Read(locked), "keep me");

  // CleanUp deletes what it may, ignores the rest without a word, and forgets both.
  const std::string plain = Write("plain.jpg", "1");
  // Selects the locked file and a plain one, so CleanUp meets one file it may delete and one it
  // may not.
  object_.Call("SelectBlob", {"PHOTO", "T", "", "", Variant(locked), "W"});
  object_.Call("SelectBlob", {"SIG", "T", "", "", Variant(plain), "W"});
  object_.Call("CleanUp");
  EXPECT_EQ(Read(locked), "keep me");
  // The plain file is deleted, the locked one stays, and the selection is empty afterwards.
  EXPECT_FALSE(std::filesystem::exists(plain));
  EXPECT_TRUE(object_.Logic().Selection().empty());
  EXPECT_EQ(object_.Call("BlobSelected"), Variant::Boolean(false));
  // The locked file that was skipped showed nothing in the UI.
  EXPECT_TRUE(ui_.Journal().empty());
}

TEST_F(DataSaveObjectTest, BrowseForFileOpensOnlyForTheTrueValue) {
  // Each Queue line is the scripted UI's reply to the next dialog: a chosen file first, then
  // cancel.
  ui_.Queue("file C:\\photos\\a.jpg");
  // Boolean true opens an Open dialog and answers the chosen path.
  EXPECT_EQ(object_.Call("BrowseForFile", {Variant::Boolean(true)}), Variant("C:\\photos\\a.jpg"));
  ui_.Queue("cancel");
  // The 16-bit integer 1 is not the Boolean true, so this call opens a Save dialog; cancelling it
  // answers an empty string.
  EXPECT_EQ(object_.Call("BrowseForFile", {Variant(std::int16_t{1}), "jpg", "a.jpg", std::int32_t{0x1000},
                                           "Pictures|*.jpg||"}),
            Variant(""));
  const auto& journal = ui_.Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].flags, std::vector<std::string>{"open"});
  EXPECT_EQ(journal[1].flags, std::vector<std::string>{"save"});
  // The filter text reaches the dialog unchanged.
  EXPECT_EQ(journal[1].text, "Pictures|*.jpg||");
}

TEST_F(DataSaveObjectTest, BlobSelectionLifeCycle) {
  const std::string kept = Write("kept.jpg", "1234");
  const std::string gone = Write("gone.jpg", "5");
  EXPECT_EQ(object_.Call("BlobSelected"), Variant::Boolean(false));
  // The selection is keyed by file path. Selecting the same path again replaces its entry, so one
  // entry remains, with T2.
  object_.Call("SelectBlob", {"PHOTO", "T1", "a", "id", Variant(kept), "W"});
  object_.Call("SelectBlob", {"PHOTO", "T2", "b", "id", Variant(kept), "W"});
  ASSERT_EQ(object_.Logic().Selection().size(), 1u);
  EXPECT_NE(object_.Logic().Selection().at(kept).find("TableID=T2"), std::string::npos);
  EXPECT_EQ(object_.Call("BlobSelected"), Variant::Boolean(true));
  // CleanUpNoDelete forgets the selection but leaves the file on disk.
  object_.Call("CleanUpNoDelete");
  EXPECT_EQ(object_.Call("BlobSelected"), Variant::Boolean(false));
  EXPECT_TRUE(std::filesystem::exists(kept));

  object_.Call("SelectBlob", {"PHOTO", "T1", "", "", Variant(gone), "W"});
  // CleanUp forgets the selection and deletes the selected file.
  object_.Call("CleanUp");
  EXPECT_EQ(object_.Call("BlobSelected"), Variant::Boolean(false));
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_TRUE(object_.Logic().Selection().empty());
}

}  // namespace
}  // namespace lumbra::testing
