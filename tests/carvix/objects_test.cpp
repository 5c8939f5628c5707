// libcarvix.so as a control meets it: registered, created by ProgID, and every member called
// by its dispatch identifier (and by name where a page scripts it).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/automation/creation.h"
#include "platform/process/window_table.h"
#include "printserver/outside_classes.h"
#include "test_workstation.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using testing::TestWorkstation;

constexpr const char* kLayout = R"({ "format": "carvix-card-1", "back": true, "objects": [
  { "id": 10, "name": "Surname", "type": 1, "rect": [1440, 720, 4320, 3600] },
  { "id": 11, "name": "Photo",   "type": 4, "rect": [200, 600, 1600, 2400] },
  { "id": 12, "name": "Logo",    "type": 8, "rect": [3600, 2500, 4700, 2950], "bitmap": "logo.png" },
  { "id": 14, "name": "Blank",   "type": 8, "rect": [0, 0, 10, 10] },
  { "id": 40000, "name": "Addr", "type": 6, "side": 1, "rect": [300, 300, 4500, 1200],
    "parts": [ { "id": 1, "name": "Line1" }, { "id": 2, "name": "Line2" } ] } ] })";


class CarvixObjects : public ::testing::Test {
 protected:
  CarvixObjects() {
    ws_.Register(CARVIX_MODULE_PATH);
    const std::string key(outside::kCarvixDirectoriesKey);
    ws_.registry.SetValue(Hive::LocalMachine, key, "Projects", RegValue::Text("C:\\Carvix\\Projects"));
    ws_.root.Write("drive_c/Carvix/Projects/P/C.cvc", kLayout);
    ws_.root.Write("drive_c/Carvix/Projects/P/P.cvp", R"({"format":"carvix-project-1","name":"P"})");
    ws_.root.Write("drive_c/Carvix/Projects/P/Front.cvc", R"({"format":"carvix-card-1","objects":[]})");
    photo_ = ws_.WritePixelPng("drive_c/photos/a.png");
    ws_.root.Write("drive_c/photos/bad.png", "no picture");
  }

  ObjectRef Create(const outside::ClassIdentity& identity) {
    return CreateObject(std::string(identity.prog_id), kInprocServer, ws_.services);
  }
  static Variant Call(const ObjectRef& object, DispId id, std::vector<Variant> args = {}) {
    return object->Invoke(id, InvokeKind::Method, std::move(args));
  }
  static HResult FailureOf(const ObjectRef& object, DispId id, std::vector<Variant> args, std::string* text = nullptr) {
    try {
      Call(object, id, std::move(args));
    } catch (const ComError& error) {
      if (text != nullptr) *text = error.Description();
      return error.Code();
    }
    return S_OK;
  }
  std::vector<std::string> WindowTitles() const {
    std::vector<std::string> titles;
    for (const WindowEntry& window : WindowTable(ws_.services.root.RunDir() / "windows").List()) {
      titles.push_back(window.title);
    }
    return titles;
  }

  TestWorkstation ws_;
  fs::path photo_;
};

TEST_F(CarvixObjects, CardWalksTheDesignByDispatchIdentifier) {
  const ObjectRef card = Create(outside::kCard);
  EXPECT_EQ(FailureOf(card, 16, {}), E_UNEXPECTED);  // nothing open yet
  Call(card, 4);
  EXPECT_EQ(Call(card, 12, {"P", "C"}).ToI2(), 1);
  ASSERT_EQ(Call(card, 16).ToI2(), 5);
  std::vector<std::int16_t> ids;
  for (std::int16_t i = 0; i < 5; ++i) ids.push_back(Call(card, 17, {i}).ToI2());
  // Ids are 16-bit: 40000 travels as its bit pattern.
  EXPECT_EQ(ids, (std::vector<std::int16_t>{10, 11, 12, 14, static_cast<std::int16_t>(40000)}));
  EXPECT_EQ(FailureOf(card, 17, {std::int16_t{5}}), DISP_E_BADINDEX);

  const auto property = [&](std::int16_t id, std::int16_t number) { return Call(card, 8, {id, number}); };
  EXPECT_EQ(property(11, 56).ToI2(), 4);
  EXPECT_EQ(property(11, 61).ToText(), "Photo");
  EXPECT_EQ(property(12, 60).ToText(), "logo.png");
  EXPECT_EQ(property(12, 60).Type(), VarType::Text);
  EXPECT_EQ(property(14, 60).Type(), VarType::Empty);  // a bitmap object without a file
  EXPECT_EQ(property(11, 60).Type(), VarType::Empty);  // not a bitmap object
  // The edges in twips, single precision: (4320 - 1440) / 1440 * 100 = 200 hundredths of an inch.
  EXPECT_EQ(property(10, 50).Type(), VarType::R4);
  EXPECT_EQ(property(10, 50).ToR4(), 1440.0f);
  EXPECT_EQ(property(10, 51).ToR4(), 720.0f);
  EXPECT_EQ(property(10, 52).ToR4(), 4320.0f);
  EXPECT_EQ(property(10, 53).ToR4(), 3600.0f);
  std::string text;
  EXPECT_EQ(FailureOf(card, 8, {std::int16_t{99}, std::int16_t{56}}, &text), E_INVALIDARG);
  EXPECT_EQ(text, "The card design has no object 99");
  EXPECT_EQ(FailureOf(card, 8, {std::int16_t{10}, std::int16_t{57}}), E_INVALIDARG);

  EXPECT_EQ(Call(card, 11, {"photo"}).ToI2(), 11);
  EXPECT_EQ(FailureOf(card, 11, {"Signature"}, &text), E_INVALIDARG);
  EXPECT_EQ(text, "The card design has no object named \"Signature\"");

  const std::int16_t addr = ids[4];
  EXPECT_EQ(Call(card, 18, {addr}).ToI2(), 2);
  EXPECT_EQ(Call(card, 19, {addr, std::int16_t{1}}).ToI2(), 2);
  EXPECT_EQ(Call(card, 27, {addr, std::int16_t{2}, std::int16_t{101}}).ToText(), "Line2");
  EXPECT_EQ(FailureOf(card, 19, {addr, std::int16_t{2}}), DISP_E_BADINDEX);
  EXPECT_EQ(FailureOf(card, 27, {addr, std::int16_t{3}, std::int16_t{101}}), E_INVALIDARG);

  EXPECT_TRUE(Call(card, 2, {std::int16_t{4}, std::int16_t{1}}).ToBool());
  Call(card, 12, {"P", "Front"});
  EXPECT_FALSE(Call(card, 2, {std::int16_t{4}, std::int16_t{1}}).ToBool());
  EXPECT_EQ(card->Call("CardInfo", {std::int16_t{1}}).ToI4(), 4860);  // by name, reserved defaulted
}

TEST_F(CarvixObjects, OpeningAFaultyDesignIsAFailureNamingTheFileAndFault) {
  const ObjectRef card = Create(outside::kCard);
  std::string text;
  EXPECT_EQ(FailureOf(card, 12, {"P", "Absent"}, &text), E_FILENOTFOUND);
  EXPECT_NE(text.find("Projects\\P\\Absent.cvc does not exist"), std::string::npos) << text;

  ws_.root.Write("drive_c/Carvix/Projects/P/Broken.cvc", R"({"format":"carvix-card-1","objects":[{"id":1}]})");
  EXPECT_EQ(FailureOf(card, 12, {"P", "Broken"}, &text), E_FAIL);
  EXPECT_NE(text.find("Broken.cvc: object 1: \"name\" is missing"), std::string::npos) << text;
  EXPECT_EQ(FailureOf(card, 16, {}), E_UNEXPECTED);  // a failed open leaves nothing open

  ws_.root.Write("drive_c/Carvix/Projects/P/P.cvp", "{");
  EXPECT_EQ(FailureOf(card, 12, {"P", "C"}, &text), E_FAIL);
  EXPECT_NE(text.find("P.cvp: not valid JSON"), std::string::npos) << text;

  ws_.registry.DeleteKey(Hive::LocalMachine, std::string(outside::kCarvixDirectoriesKey));
  EXPECT_EQ(FailureOf(card, 12, {"P", "C"}, &text), E_FAIL);
  EXPECT_NE(text.find("projects folder is not set"), std::string::npos) << text;
}

TEST_F(CarvixObjects, SettingsObjectGivesTheIniFolderOrNothing) {
  const ObjectRef settings = Create(outside::kSettingsObject);
  EXPECT_EQ(Call(settings, 5).ToText(), "");
  ws_.registry.SetValue(Hive::LocalMachine, std::string(outside::kCarvixDirectoriesKey), "IniFiles",
                        RegValue::Text("C:\\Carvix\\Ini"));
  EXPECT_EQ(Call(settings, 5).ToText(), "C:\\Carvix\\Ini");
  EXPECT_EQ(settings->Call("IniFolder").ToText(), "C:\\Carvix\\Ini");
}

TEST_F(CarvixObjects, PreviewAShowsEachSideAsAPictureInItsWindowAndHidesIt) {
  fs::path front_picture;
  {
    const ObjectRef preview = Create(outside::kPreviewA);
    Call(preview, 3);
    Call(preview, 4, {"P", "C"});
    Call(preview, 5, {std::int16_t{10}, Variant("Lee")});
    Call(preview, 10, {std::int16_t{11}, "C:\\photos\\a.png", std::int16_t{0}});
    std::string text;
    EXPECT_EQ(FailureOf(preview, 10, {std::int16_t{11}, "C:\\photos\\bad.png", std::int16_t{0}}, &text), E_INVALIDARG);
    EXPECT_NE(text.find("C:\\photos\\bad.png is not a JPEG or PNG picture"), std::string::npos) << text;
    EXPECT_EQ(FailureOf(preview, 10, {std::int16_t{11}, "C:\\photos\\none.png", std::int16_t{0}}), E_INVALIDARG);
    EXPECT_EQ(FailureOf(preview, 5, {std::int16_t{11}, Variant("x")}), E_INVALIDARG);  // not a text field

    Call(preview, 13, {std::int16_t{0}, std::int32_t{0x12345}});
    Call(preview, 13, {std::int16_t{1}, std::int32_t{0x12345}});
    EXPECT_EQ(WindowTitles(), (std::vector<std::string>{"Preview: front", "Preview: back"}));
    const auto& journal = ws_.ui.Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].kind, "picture");
    EXPECT_EQ(journal[0].caption, "Preview: front");
    EXPECT_EQ(journal[1].caption, "Preview: back");
    front_picture = journal[0].picture;
    EXPECT_TRUE(fs::file_size(front_picture) > 1000) << front_picture;

    Call(preview, 6, {std::int16_t{0}});
    EXPECT_EQ(WindowTitles(), (std::vector<std::string>{"Preview: back"}));
    Call(preview, 6, {std::int16_t{0}});  // hiding a hidden side is no fault
  }
  // Released: its windows close and its pictures go.
  EXPECT_TRUE(WindowTitles().empty());
  EXPECT_FALSE(fs::exists(front_picture));
}

TEST_F(CarvixObjects, PreviewBShowsWithAShortOwnerAndHasNoHide) {
  {
    const ObjectRef preview = Create(outside::kPreviewB);
    Call(preview, 3);
    Call(preview, 4, {"P", "Front"});
    Call(preview, 7, {std::int16_t{0}, std::int16_t{0x2345}});
    std::string text;
    EXPECT_EQ(FailureOf(preview, 7, {std::int16_t{1}, std::int16_t{0}}, &text), E_INVALIDARG);
    EXPECT_EQ(text, "The card has no side 1");
    EXPECT_EQ(FailureOf(preview, 6, {std::int16_t{0}}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(FailureOf(preview, 13, {std::int16_t{0}, std::int32_t{0}}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(WindowTitles(), (std::vector<std::string>{"Preview: front"}));
  }
  EXPECT_TRUE(WindowTitles().empty());
}

}  // namespace
}  // namespace lumbra
