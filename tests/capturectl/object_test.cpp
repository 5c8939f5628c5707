// The control object: its interface in dispatch order, the setter rules, construction with and
// without workstation software, the credential reads, the click, CopyFile, and its module.
#include "capture_fixture.h"
#include "platform/automation/registration.h"

namespace lumbra::testing {
namespace {

using FennicObject = CaptureFixture;

TEST_F(FennicObject, MembersKeepTheirDispatchPositions) {
  const char* names[] = {"CardName",   "LinkName", "UrlInfo",    "DLLVERSION",   "ServerURL", "KXInstalled",
                         "LinkInfo",   "UserID",   "PORT",       "GETBLOB",      "FileName",  "FilePath",
                         "Device",     "DataViewID", "UserPassword", "LinkField", "KXUserName", "KXPassword",
                         "DoACapture", "GetUserName", "GetPassWord", "SetUp",     "CopyFile"};
  const DispatchTable& table = Control().Dispatch();
  EXPECT_EQ(table.InterfaceName(), "_DFennic");
  for (DispId id = 1; id <= 23; ++id) EXPECT_EQ(table.NameOfId(id), names[id - 1]) << id;
  EXPECT_EQ(table.IdOfName("DoClick"), -601);
  EXPECT_EQ(table.IdOfName("AboutBox"), -552);
}

TEST_F(FennicObject, SettersStoreByTheirRules) {
  struct Case {
    const char* property;
    const char* value;
    const char* stored;
    const char* project;  // nullptr: not a LinkName case
  };
  const Case cases[] = {
      {"LinkName", "PROJ/CARD", "CARD", "PROJ"},
      {"LinkName", "A/B/C", "B/C", "A"},
      {"LinkName", "CARD", "CARD", ""},
      {"FileName", "a:b:c", "ab:c", nullptr},
      {"FileName", "abc:", "abc", nullptr},
      {"FileName", "c:photo.jpg", "cphoto.jpg", nullptr},
      {"FileName", "photo.jpg", "photo.jpg", nullptr},
      {"FilePath", "photos/2007", "photos\\2007\\", nullptr},
      {"FilePath", "", "", nullptr},
      {"FilePath", "/x", "\\x\\", nullptr},
      {"FilePath", "photos/", "photos\\", nullptr},
      {"FilePath", "a//b", "a\\\\b\\", nullptr},
      {"LinkInfo", "anything", "", nullptr},
  };
  for (const Case& c : cases) {
    Put(c.property, c.value);
    EXPECT_EQ(Get(c.property), c.stored) << c.property << " = " << c.value;
    if (c.project != nullptr) {
      EXPECT_EQ(Control().ProjectName(), c.project) << c.value;
    }
  }
  EXPECT_TRUE(Control().IsModified());

  Put("KXUserName", "clerk");
  EXPECT_EQ(Get("KXUserName"), "clerk");
  EXPECT_EQ(Get("UserID"), "");
  // The command line was made at construction and keeps its login.
  EXPECT_NE(Control().Link().CommandLine().find("-NZIDEZ"), std::string::npos);

  const int repaints = Control().RepaintRequests();
  Put("UrlInfo", "x");
  Put("UserPassword", "x");
  EXPECT_EQ(Control().RepaintRequests(), repaints);
  Put("UserID", "x");
  EXPECT_EQ(Control().RepaintRequests(), repaints + 1);
}

TEST_F(FennicObject, WithOnlyTheProductionApplicationThePageMustSwitchItOn) {
  EXPECT_FALSE(Control().Get("KXInstalled").ToBool());
  EXPECT_EQ(Get("KXUserName"), "ZIDEZ");
  EXPECT_EQ(Get("KXPassword"), "ZIDEZ");
  EXPECT_EQ(Control().ProductionDataFolder(), DataPath("").string().substr(0, DataPath("").string().size() - 1));
  EXPECT_FALSE(Control().HoldsCaptureServer());

  Put("Device", "CAMERA 1");
  EXPECT_EQ(Capture(), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            "Error: No workstation software was found.  This component requires Client "
                            "Workstation software."});
  EXPECT_EQ(ws_.ui.Journal().back().kind, "enable");
  EXPECT_TRUE(Commands().empty());
}

TEST_F(FennicObject, CaptureServerRegistrationDecidesTheMode) {
  // Registered under the older name alone, and with no card-design folder set.
  std::filesystem::remove(ws_.root.Path() / "system/kx.ini");
  RegisterCaptureServer("KVCaptureSvr.CaptureServer");
  EXPECT_TRUE(capture::CaptureServerRegistered(ws_.registry));
  EXPECT_TRUE(Control().Get("KXInstalled").ToBool());
  EXPECT_EQ(Control().DesignProjectsFolder(), "\\");
  EXPECT_EQ(Get("KXUserName"), "");
  // Registered, but neither running nor creatable: one message, then every capture says so.
  EXPECT_EQ(Messages(), std::vector<std::string>{"CCaptureServerSampleApp::CreateCaptureServerObject -- failed\n"});
  EXPECT_FALSE(Control().HoldsCaptureServer());
  Put("FileName", "p1.jpg");
  Put("Device", "Camera");
  EXPECT_EQ(Capture(), "");
  EXPECT_EQ(Messages().back(), "(2)" + Temp().string() + "\\p1.jpg");
}

TEST_F(FennicObject, NoWorkstationSoftwareAtAll) {
  std::filesystem::remove(ws_.root.Path() / "system/kx.ini");
  EXPECT_FALSE(Control().Get("KXInstalled").ToBool());
  EXPECT_EQ(Get("KXUserName"), "");
  EXPECT_EQ(Control().Link().CommandLine(), "");
}

TEST_F(FennicObject, CredentialReadsAskTheServerOnlyWhenEmpty) {
  Put("ServerURL", "127.0.0.1");
  Put("PORT", std::to_string(site_.Port()));
  Put("UserID", "clerk");
  EXPECT_EQ(Get("UserID"), "clerk");
  EXPECT_EQ(AnsiFromUtf8(Control().Call("GetUserName").ToText()), "clerk");
  // Reading the password property starts nothing either.
  EXPECT_EQ(Get("UserPassword"), "");
  EXPECT_TRUE(Requests(0).empty());
  // GetPassWord with an empty password probes the server (open site: accepted as it is).
  Control().Call("GetPassWord");
  EXPECT_EQ(Requests(1), std::vector<std::string>{"/Fennic/Fennic.ini"});
}

TEST_F(FennicObject, ClickAboutAndCopyFile) {
  Put("ServerURL", "cards.example");
  Control().Call("DoClick");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Hello from Korvel!", "cards.example"}));
  EXPECT_EQ(ws_.ui.Journal()[0].caption, "FENNIC");
  Control().Call("AboutBox");
  EXPECT_EQ(ws_.ui.Journal().back().caption, "About Ostrel Control");
  EXPECT_EQ(ws_.ui.Journal().back().text, "Ostrel Control, Version 3.9");

  const auto from = ws_.root.Write("a.txt", "new");
  const auto to = ws_.root.Write("b.txt", "old");
  auto copy = [&](bool fail_if_exists) {
    return Control().Call("CopyFile", {Variant(from.string()), Variant(to.string()), Variant::Boolean(fail_if_exists)})
        .ToBool();
  };
  EXPECT_FALSE(copy(true));
  EXPECT_EQ(ReadAll(to), "old");
  EXPECT_TRUE(copy(false));
  EXPECT_EQ(ReadAll(to), "new");
  EXPECT_FALSE(Control().Call("CopyFile", {Variant("/no/such/file"), Variant(to.string()), Variant::Boolean(false)})
                   .ToBool());
  EXPECT_EQ(Messages().size(), 2u);  // CopyFile never shows anything
}

TEST_F(FennicObject, PropertyPageEditsTheSevenFieldsThroughTheirSetters) {
  Put("FilePath", "photos");
  ws_.ui.Queue("form 8080|cards.example|PROJ/CARD.LNK.LONGER|Camera|photos\\|c:p1.jpg|1");
  Control().Properties();
  const JournalEntry& form = ws_.ui.Journal().back();
  ASSERT_EQ(form.fields.size(), 7u);
  EXPECT_EQ(form.caption, "General");
  EXPECT_EQ(form.fields[0].label, "PORT:");
  EXPECT_EQ(form.fields[6].label, "Kestrix INstalled     ");
  EXPECT_EQ(Get("PORT"), "8080");
  EXPECT_EQ(Get("LinkName"), "CARD.LN");  // cut to 12 characters ("PROJ/CARD.LN"), then split at "/"
  EXPECT_EQ(Control().ProjectName(), "PROJ");
  EXPECT_EQ(Get("FilePath"), "photos\\");  // unchanged
  EXPECT_EQ(Get("FileName"), "cp1.jpg");
  EXPECT_TRUE(Control().Get("KXInstalled").ToBool());
}

TEST(FennicModule, RegistersAsAControlSafeForScripting) {
  TestWorkstation ws;
  ws.Register(FENNIC_MODULE_PATH);
  const auto clsid = ws.registry.ReadValue(Hive::ClassesRoot, "LUMBRA.Fennic.1\\CLSID", "");
  ASSERT_TRUE(clsid);
  const std::string key = "CLSID\\" + clsid->AsText();
  EXPECT_TRUE(ws.registry.KeyExists(Hive::ClassesRoot, key + "\\Control"));
  EXPECT_EQ(ws.registry.ReadValue(Hive::ClassesRoot, key + "\\Version", "")->AsText(), "4.4");
  for (std::string_view category : {kCatidSafeForScripting, kCatidSafeForInitializing}) {
    EXPECT_TRUE(ws.registry.KeyExists(Hive::ClassesRoot, key + "\\Implemented Categories\\" + std::string(category)));
  }
}

}  // namespace
}  // namespace lumbra::testing
