// The files a page may reach, as a browser page meets the rule over the WebSocket: paths out of
// the drive folders or into the root's own state are refused for every grant and every route
// (stored names, other pages' moves, dialogs the page answers, pictures the components load or
// hand on), folder grants open what they name, and `lumbra run` keeps full access.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_server_fixture.h"
#include "test_site.h"

namespace lumbra::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), 0600);
}

class PagePathsTest : public AgentServerTest {
 protected:
  PagePathsTest() : home(MakeTempFolder()), drive_c(temp.root.DriveDir('c')) {
    for (const char* module : {FENNIC_MODULE_PATH, QUORRA_MODULE_PATH, OSTREL_MODULE_PATH, CARVIX_MODULE_PATH,
                               PRINTSRV_MODULE_PATH, CAPTURESERVER_MODULE_PATH}) {
      Register(module);
    }
    WriteFile(home / ".ssh" / "id_rsa", "PRIVATE KEY");
    WriteFile(drive_c / "cards" / "a.txt", "card data");
    WriteFile(drive_c / "cards" / "evil.reg", "Windows Registry Editor Version 5.00\n");
    Start();
  }
  ~PagePathsTest() override {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  std::string Create(TestPage& page, const std::string& progid) {
    const Json created = page.Call("create", {{"progid", progid}});
    EXPECT_TRUE(created.contains("result")) << created;
    return created["result"].value("object", "");
  }
  Json CallOn(TestPage& page, const std::string& object, const std::string& name, Json args) {
    return page.Call("call", {{"object", object}, {"name", name}, {"args", std::move(args)}});
  }
  Json Copy(TestPage& page, const std::string& fennic, const std::string& from, const std::string& to) {
    return CallOn(page, fennic, "CopyFile", {from, to, false});
  }

  fs::path home;  // the operator's own files, outside the workstation root
  fs::path drive_c;
};

// The page was refused for `path`, and told which path and why.
void ExpectRefused(const Json& reply, const std::string& path) {
  EXPECT_EQ(reply["error"]["code"], E_ACCESSDENIED) << reply;
  const std::string message = reply["error"].value("message", "");
  EXPECT_NE(message.find("may not reach \"" + path + "\""), std::string::npos) << message;
  EXPECT_NE(message.find("Nothing was read, written or deleted."), std::string::npos) << message;
}

TEST_F(PagePathsTest, CopiesOutOfTheHomeOrIntoTheRootsStateAreRefusedForEveryGrant) {
  fs::create_directory_symlink(home, drive_c / "home-link");
  fs::create_directory_symlink(temp.root.root, drive_c / "root-link");
  fs::create_symlink(home / ".bashrc", drive_c / "dangling.txt");  // its target does not exist yet
  const std::string key = (home / ".ssh" / "id_rsa").string();
  const std::string hive = (temp.root.RegistryDir() / "HKEY_LOCAL_MACHINE.reg").string();
  struct Case {
    std::string from, to, refused;
  };
  const Case cases[] = {
      {key, "C:\\cards\\stolen", key},
      {"C:\\cards\\evil.reg", hive, hive},
      {"C:\\HOME-LINK\\.SSH\\ID_RSA", "C:\\cards\\stolen", "C:\\HOME-LINK\\.SSH\\ID_RSA"},
      {"C:\\cards\\evil.reg", "C:\\root-link\\Registry\\hkey_local_machine.reg",
       "C:\\root-link\\Registry\\hkey_local_machine.reg"},
      {(drive_c / ".." / ".." / home.filename() / ".ssh" / "id_rsa").string(), "C:\\cards\\stolen",
       (drive_c / ".." / ".." / home.filename() / ".ssh" / "id_rsa").string()},
      {"C:\\cards\\a.txt", "C:\\dangling.txt", "C:\\dangling.txt"},
      {"C:\\cards\\a.txt", (home / ".bashrc").string(), (home / ".bashrc").string()},
      {"C:\\cards\\a.txt", (temp.root.SystemDir() / "kx.ini").string(), (temp.root.SystemDir() / "kx.ini").string()},
  };
  Allow(kOrigin);
  Allow("https://admin.example", true);
  const std::string hive_before = ReadFile(hive);
  for (const std::string origin : {kOrigin, "https://admin.example"}) {
    TestPage page;
    ASSERT_EQ(page.Connect(server_->Port(), origin), 101);
    const std::string fennic = Create(page, "LUMBRA.Fennic.1");
    for (const Case& test : cases) ExpectRefused(Copy(page, fennic, test.from, test.to), test.refused);
    const Json outside = Copy(page, fennic, key, "C:\\cards\\stolen");
    EXPECT_NE(outside["error"].value("message", "").find("`lumbra agent allow " + origin + " --files DIR`"),
              std::string::npos)
        << outside;
    // Inside the drive folder, names match without regard to case, as ever.
    EXPECT_EQ(Copy(page, fennic, "c:\\CARDS\\A.TXT", "C:\\Cards\\copy.txt")["result"], true);
  }
  EXPECT_FALSE(fs::exists(drive_c / "cards" / "stolen"));
  EXPECT_FALSE(fs::exists(home / ".bashrc"));
  EXPECT_FALSE(fs::exists(temp.root.SystemDir() / "kx.ini"));
  EXPECT_EQ(ReadFile(hive), hive_before);
  EXPECT_EQ(ReadFile(drive_c / "cards" / "copy.txt"), "card data");
}

TEST_F(PagePathsTest, AFolderGrantOpensThatFolderToTheOriginsPagesButNeverTheRootsState) {
  WriteFile(home / "shared" / "photo.txt", "shared photo");
  const std::string photo = (home / "shared" / "photo.txt").string();
  Allow(kOrigin, false, {home / "shared"});
  Allow("https://other.example");
  Allow("https://wide.example", true, {temp.root.root});
  TestPage granted, other, wide;
  ASSERT_EQ(granted.Connect(server_->Port(), kOrigin), 101);
  ASSERT_EQ(other.Connect(server_->Port(), "https://other.example"), 101);
  ASSERT_EQ(wide.Connect(server_->Port(), "https://wide.example"), 101);
  const std::string granted_fennic = Create(granted, "LUMBRA.Fennic.1");
  EXPECT_EQ(Copy(granted, granted_fennic, photo, "C:\\cards\\photo.txt")["result"], true);
  EXPECT_EQ(Copy(granted, granted_fennic, "C:\\cards\\a.txt", (home / "shared" / "a.txt").string())["result"], true);
  ExpectRefused(Copy(granted, granted_fennic, (home / ".ssh" / "id_rsa").string(), "C:\\cards\\key"),
                (home / ".ssh" / "id_rsa").string());
  ExpectRefused(Copy(other, Create(other, "LUMBRA.Fennic.1"), photo, "C:\\cards\\other.txt"), photo);
  // A grant that holds the root still leaves its state out of reach.
  const std::string wide_fennic = Create(wide, "LUMBRA.Fennic.1");
  const std::string hive = (temp.root.RegistryDir() / "HKEY_CLASSES_ROOT.reg").string();
  ExpectRefused(Copy(wide, wide_fennic, "C:\\cards\\evil.reg", hive), hive);
  EXPECT_EQ(ReadFile(drive_c / "cards" / "photo.txt"), "shared photo");
  EXPECT_EQ(ReadFile(home / "shared" / "a.txt"), "card data");
  EXPECT_FALSE(fs::exists(drive_c / "cards" / "other.txt"));
}

// The page draws the file dialog, so its answer is a name the page gave like any other.
TEST_F(PagePathsTest, AFileChosenInThePagesOwnDialogMustLieInItsFolders) {
  WriteFile(home / "notes.txt", "notes");
  const std::string notes = (home / "notes.txt").string();
  Allow(kOrigin, true);
  TestPage page;
  ASSERT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  const std::string quorra = Create(page, "Quorra.DataSave");
  const auto browse = [&](const std::string& answer) {
    page.Send({{"jsonrpc", "2.0"}, {"id", 100}, {"method", "call"},
               {"params", {{"object", quorra}, {"name", "BrowseForFile"}, {"args", {true}}}}});
    const Json question = page.ReadRequestOrReply().value_or(Json());
    EXPECT_EQ(question["method"], "ui.file") << question;
    page.Send({{"jsonrpc", "2.0"}, {"id", question["id"]}, {"result", answer}});
    return page.ReadRequestOrReply().value_or(Json());
  };
  ExpectRefused(browse(notes), notes);
  ExpectRefused(CallOn(page, quorra, "ReadTextFile", {notes}), notes);
  ExpectRefused(CallOn(page, quorra, "WriteTextFile", {notes, "replaced"}), notes);
  EXPECT_EQ(browse("C:\\cards\\a.txt")["result"], "C:\\cards\\a.txt");
  EXPECT_EQ(CallOn(page, quorra, "ReadTextFile", {"C:\\cards\\a.txt"})["result"], "card data");
  EXPECT_EQ(ReadFile(home / "notes.txt"), "notes");
}

TEST_F(PagePathsTest, CaptureNamesAndPatternsAreCheckedAsTheComponentsUseThem) {
  const char* const temp_before = std::getenv("TEMP");
  const std::string saved = temp_before ? temp_before : "";
  ::setenv("TEMP", "C:\\Temp", 1);
  fs::create_directories(drive_c / "Temp");
  fs::create_directory_symlink(home, drive_c / "Temp" / "out");
  fs::create_symlink(home / ".ssh" / "id_rsa", drive_c / "cards" / "key.bmp");
  Allow(kOrigin, true);
  TestPage page;
  ASSERT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  // The page's session has read TEMP once its first reply came.
  const std::string fennic = Create(page, "LUMBRA.Fennic.1");
  if (temp_before) {
    ::setenv("TEMP", saved.c_str(), 1);
  } else {
    ::unsetenv("TEMP");
  }

  EXPECT_EQ(page.Call("set", {{"object", fennic}, {"name", "FileName"}, {"value", "E1002.jpg"}})["result"], nullptr);
  ExpectRefused(page.Call("set", {{"object", fennic}, {"name", "FileName"}, {"value", "out\\.bashrc"}}), "out\\.bashrc");
  EXPECT_EQ(page.Call("get", {{"object", fennic}, {"name", "FileName"}})["result"], "E1002.jpg");

  // The property page's answer sets the properties as the page would.
  page.Send({{"jsonrpc", "2.0"}, {"id", 100}, {"method", "call"},
             {"params", {{"object", fennic}, {"name", "Properties"}}}});
  const Json form = page.ReadRequestOrReply().value_or(Json());
  ASSERT_EQ(form["method"], "ui.form") << form;
  page.Send({{"jsonrpc", "2.0"}, {"id", form["id"]}, {"result", {"", "", "", "", "out", "E1002.jpg"}}});
  ExpectRefused(page.ReadRequestOrReply().value_or(Json()), "out");
  EXPECT_EQ(page.Call("get", {{"object", fennic}, {"name", "FilePath"}})["result"], "");

  // Tamsel matches the pattern in the page's folder; the link it finds there leads out, and is
  // neither read nor copied.
  const std::string tamsel = Create(page, "Tamsel.DownSize");
  Json shrunk = CallOn(page, tamsel, "DownSize", {"C:\\cards\\*.bmp", 1000, 10, 2, 10});
  for (int asked = 0; shrunk.contains("method") && asked < 4; ++asked) {  // Tamsel tells the operator why
    page.Send({{"jsonrpc", "2.0"}, {"id", shrunk["id"]}, {"result", "ok"}});
    shrunk = page.ReadRequestOrReply().value_or(Json());
  }
  EXPECT_NE(shrunk.value("result", Json()), 1) << shrunk;
  EXPECT_FALSE(fs::exists(drive_c / "cards" / "key.bmp.BAK"));
  // A pattern for what lies outside is matched nowhere.
  WriteFile(home / ".bashrc", "shell");
  const std::string hidden = (home / ".b*").string();
  const Json outside = CallOn(page, tamsel, "DownSize", {hidden, 1000, 10, 2, 10});
  ExpectRefused(outside, hidden);
  EXPECT_EQ(outside.dump().find(".bashrc"), std::string::npos) << outside;
}

// A name a component keeps is resolved when it is used, from the page's own current folder:
// creating a print control (which once moved the process's folder into system/) changes
// nothing for it.
TEST_F(PagePathsTest, AStoredRelativeNameStaysInThePagesFoldersWhateverMovesMeanwhile) {
  WriteFile(temp.root.SystemDir() / "sentinel.txt", "sentinel");
  fs::create_directories(drive_c / "TEMP");
  ASSERT_EQ(temp.files.SetCurrentFolder((drive_c / "TEMP").string()), std::error_code());  // after a capture
  Allow(kOrigin, true);
  TestPage first, second;
  ASSERT_EQ(first.Connect(server_->Port(), kOrigin), 101);
  ASSERT_EQ(second.Connect(server_->Port(), kOrigin), 101);
  const std::string quorra = Create(first, "Quorra.DataSave");
  EXPECT_EQ(CallOn(first, quorra, "SelectBlob", {"PHOTO", "1", "", "", "..\\system\\sentinel.txt", ""})["result"],
            nullptr);
  Create(second, "OSTREL.OstrelCtrl.1");
  EXPECT_EQ(CallOn(first, quorra, "WriteTextFile", {"relative.txt", "mine"})["result"], nullptr);
  CallOn(first, quorra, "CleanUp", Json::array());
  EXPECT_EQ(ReadFile(temp.root.SystemDir() / "sentinel.txt"), "sentinel");
  EXPECT_EQ(ReadFile(drive_c / "relative.txt"), "mine");  // the page's folder is C:\ from the start
  EXPECT_FALSE(fs::exists(temp.root.SystemDir() / "relative.txt"));
}

// GetBio takes its target name, then waits for the page's server: another page's creations and
// the process's folder moving meanwhile do not change where the download lands.
TEST_F(PagePathsTest, GetBioWritesWhereItsNameLedWhenItWasCalled) {
  std::mutex mutex;
  std::condition_variable changed;
  bool probed = false, go_on = false;
  TestSite site;
  site.answer = [&](const SeenRequest& request) {
    if (request.path == "/bio.jpg") return Answer{200, "BIO"};
    std::unique_lock lock(mutex);
    probed = true;
    changed.notify_all();
    changed.wait_for(lock, kBound, [&] { return go_on; });
    return Answer{200, "SUCCESS"};
  };
  Allow(kOrigin, true);
  TestPage first, second;
  ASSERT_EQ(first.Connect(server_->Port(), kOrigin), 101);
  ASSERT_EQ(second.Connect(server_->Port(), kOrigin), 101);
  const std::string quorra = Create(first, "Quorra.DataSave");
  for (const auto& [name, value] : {std::pair{"ServerURL", std::string("127.0.0.1")}, {"PORT", site.PortText()}}) {
    ASSERT_EQ(first.Call("set", {{"object", quorra}, {"name", name}, {"value", value}})["result"], nullptr) << name;
  }
  first.Send({{"jsonrpc", "2.0"}, {"id", 100}, {"method", "call"},
              {"params", {{"object", quorra}, {"name", "GetBio"}, {"args", {"/bio.jpg", "bio.jpg"}}}}});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kBound, [&] { return probed; })) << "GetBio asked its server";
  }
  Create(second, "OSTREL.OstrelCtrl.1");
  ASSERT_EQ(temp.files.SetCurrentFolder(temp.root.SystemDir().string()), std::error_code());
  {
    std::lock_guard lock(mutex);
    go_on = true;
  }
  changed.notify_all();
  const Json reply = first.ReadRequestOrReply().value_or(Json());
  EXPECT_TRUE(reply.contains("result")) << reply;
  EXPECT_EQ(ReadFile(drive_c / "bio.jpg"), "BIO");
  EXPECT_FALSE(fs::exists(temp.root.SystemDir() / "bio.jpg"));
}

// Two pages at once: one copies to a relative name while the other creates print controls and
// the process's folder is moved back and forth. The copier's names resolve from its own folder.
TEST_F(PagePathsTest, AnotherPagesFolderMovesNeverLeadThisPagesNamesOut) {
  WriteFile(drive_c / "cards" / "payload.reg", "payload");
  fs::create_directories(drive_c / "TEMP");
  fs::create_directories(drive_c / "registry");
  const fs::path hive = temp.root.RegistryDir() / "HKEY_LOCAL_MACHINE.reg";
  Allow(kOrigin, true);
  TestPage copier, mover;
  ASSERT_EQ(copier.Connect(server_->Port(), kOrigin), 101);
  ASSERT_EQ(mover.Connect(server_->Port(), kOrigin), 101);
  const std::string fennic = Create(copier, "LUMBRA.Fennic.1");
  Json copies = Json::array();
  Json creations = Json::array();
  for (int i = 0; i < 100; ++i) {
    copies.push_back({{"jsonrpc", "2.0"}, {"id", i}, {"method", "call"},
                      {"params", {{"object", fennic}, {"name", "CopyFile"},
                                  {"args", {"C:\\cards\\payload.reg", "..\\registry\\HKEY_LOCAL_MACHINE.reg", false}}}}});
    if (i < 40) creations.push_back({{"jsonrpc", "2.0"}, {"id", i}, {"method", "create"}, {"params", {{"progid", "OSTREL.OstrelCtrl.1"}}}});
  }
  std::atomic<bool> done = false;
  std::thread capture_moves([&] {  // as a capture does, into TEMP
    while (!done) {
      temp.files.SetCurrentFolder((drive_c / "TEMP").string());
      std::this_thread::yield();
    }
  });
  copier.Send(copies);
  mover.Send(creations);
  const std::optional<Json> copied = copier.Read();
  const std::optional<Json> created = mover.Read();
  done = true;
  capture_moves.join();
  ASSERT_TRUE(copied && copied->is_array()) << "the copier's replies";
  ASSERT_TRUE(created && created->is_array()) << "the mover's replies";
  EXPECT_EQ(ReadFile(hive).find("payload"), std::string::npos);
  EXPECT_EQ(ReadFile(drive_c / "registry" / "HKEY_LOCAL_MACHINE.reg"), "payload");  // from C:\, in the drive
}

// A refusal names the page's text and the folders it may reach: never where the name led,
// nor whether anything is there.
TEST_F(PagePathsTest, ARefusalTellsNothingAboutWhatLiesOutside) {
  WriteFile(home / "secret.txt", "secret");
  Allow(kOrigin, true);
  TestPage page;
  ASSERT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  const std::string quorra = Create(page, "Quorra.DataSave");
  const std::string twin = (home / "SECRET.TXT").string();
  const std::string none = (home / "NOPE.TXT").string();
  const std::string refused_twin = CallOn(page, quorra, "ReadTextFile", {twin})["error"].value("message", "");
  const std::string refused_none = CallOn(page, quorra, "ReadTextFile", {none})["error"].value("message", "");
  EXPECT_NE(refused_twin.find("may not reach \"" + twin + "\""), std::string::npos) << refused_twin;
  EXPECT_EQ(refused_twin.find("secret.txt"), std::string::npos) << refused_twin;
  std::string same = refused_none;
  same.replace(same.find(none), none.size(), twin);
  EXPECT_EQ(refused_twin, same);
  EXPECT_NE(refused_twin.find("C:\\"), std::string::npos) << refused_twin;  // what it may reach
}

// The origins the agent lets in, and their grants, are read by the agent alone.
TEST_F(PagePathsTest, QuorraDoesNotReadTheAgentsOwnKeys) {
  Allow(kOrigin, true, {home});
  TestPage page;
  ASSERT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  const std::string quorra = Create(page, "Quorra.DataSave");
  for (const char* key : {"Software\\Korvel\\Lumbra\\Bridge\\Files", "\\SOFTWARE\\korvel\\LUMBRA\\bridge\\\\Origins\\"}) {
    SCOPED_TRACE(key);
    const Json reply = CallOn(page, quorra, "GetRegValue", {2, key, kOrigin});
    EXPECT_EQ(reply["error"]["code"], E_ACCESSDENIED) << reply;
    EXPECT_EQ(reply.dump().find(home.string()), std::string::npos) << reply;
  }
  EXPECT_EQ(CallOn(page, quorra, "GetRegValue", {2, "Software\\Korvel\\Lumbra", "None"})["result"], "");
}

// Members of the capture server, the print server and the card preview name files as well:
// each is held to the page's folders, and a picture is read when it is set.
TEST_F(PagePathsTest, TheServersAndThePreviewReachOnlyThePagesFolders) {
  WriteFile(home / "face.jpg", "not even a picture");
  const std::string face = (home / "face.jpg").string();
  const std::string written = (home / "capture.jpg").string();
  Allow(kOrigin, true);
  TestPage page;
  ASSERT_EQ(page.Connect(server_->Port(), kOrigin), 101);
  const struct {
    const char* progid;
    const char* member;
    Json args;
    std::string refused;
  } cases[] = {
      {"Korvel.CaptureServer", "CaptureData", {written, "CAM1", 300, 400}, written},
      {"Korvel.PrintServer.Input", "SetImage", {4, face}, face},
      {"Korvel.Carvix.PreviewA", "SetImage", {4, face}, face},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.progid);
    const std::string object = Create(page, test.progid);
    ExpectRefused(CallOn(page, object, test.member, test.args), test.refused);
  }
  EXPECT_FALSE(fs::exists(written));
}

// The production application opens a FILLFIELD value that names a picture: in both runs such
// a value is held to the page's folders before any of the record goes.
TEST_F(PagePathsTest, APictureValueForTheProductionApplicationMustLieInThePagesFolders) {
  const std::string face = (home / "face.jpg").string();
  Allow(kOrigin, true);
  // NAME=VALUE pairs: joined by U+00F0 in the single-card layout, by "\u00A9-\u00AE" in the batch
  // layout's field group.
  const std::string single = "NAME=ADA\xC3\xB0PHOTO=" + face;
  const std::string batch = "NAME=ADA\xC2\xA9-\xC2\xAEPHOTO=" + face + "\xC2\xA9\xC2\xAE-<&KVPrintRecSep>";
  for (const std::string& list : {single, batch}) {
    TestPage page;
    ASSERT_EQ(page.Connect(server_->Port(), kOrigin), 101);
    const std::string ostrel = Create(page, "OSTREL.OstrelCtrl.1");
    page.Call("set", {{"object", ostrel}, {"name", "KXInstalled"}, {"value", true}});
    page.Call("set", {{"object", ostrel}, {"name", "FieldInfoList"}, {"value", list}});
    page.Send({{"jsonrpc", "2.0"}, {"id", 100}, {"method", "call"},
               {"params", {{"object", ostrel}, {"name", "DoAPrint"}, {"args", Json::array()}}}});
    const Json told = page.ReadRequestOrReply().value_or(Json());
    ASSERT_EQ(told["method"], "ui.message") << told;
    const std::string text = told["params"].value("text", "");
    EXPECT_NE(text.find("FILLFIELD: PHOTO: this page may not reach"), std::string::npos) << text;
    page.Send({{"jsonrpc", "2.0"}, {"id", told["id"]}, {"result", "ok"}});
    EXPECT_TRUE(page.ReadRequestOrReply().value_or(Json()).contains("result"));
  }
}

// `lumbra run` scripts are the operator's own: no rule limits their files. The administrator's
// commands keep the folder grants.
TEST_F(PagePathsTest, LumbraRunKeepsFullAccessAndTheAgentCommandsKeepFolderGrants) {
  const fs::path script = home / "copy.js";
  WriteFile(script, "var fennic = new ActiveXObject('LUMBRA.Fennic.1');\nprint(fennic.CopyFile(args[0], args[1], false));\n");
  const fs::path output = home / "run.out";
  // The machine-wide settings are the test's own (none), never the machine's.
  const std::string lumbra = "LUMBRA_ETC='" + (home / "etc").string() + "' LUMBRA_ROOT='" + temp.root.root.string() + "' " + LUMBRA_PATH;
  const auto run = [&](const std::string& words) {
    return std::system((lumbra + " " + words + " >'" + output.string() + "' 2>&1").c_str());
  };
  ASSERT_EQ(run("run '" + script.string() + "' '" + (home / ".ssh" / "id_rsa").string() + "' 'C:\\key'"), 0)
      << ReadFile(output);
  EXPECT_EQ(ReadFile(output), "true\n");
  EXPECT_EQ(ReadFile(drive_c / "key"), "PRIVATE KEY");

  fs::create_directories(home / "Shared");
  ASSERT_EQ(run("agent allow https://files.example --files '" + (home / "Shared").string() + "' --files 'C:\\cards'"), 0)
      << ReadFile(output);
  ASSERT_EQ(run("agent list"), 0);
  EXPECT_NE(ReadFile(output).find("https://files.example --files " + (home / "Shared").string() + " --files " +
                                  (drive_c / "cards").string() + "  (your own)\n"),
            std::string::npos)
      << ReadFile(output);
  const std::optional<OriginGrant> grant = LookUpOrigin(temp.registry, "https://files.example");
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->folders, (std::vector<fs::path>{home / "Shared", drive_c / "cards"}));
  EXPECT_NE(run("agent allow https://files.example --files '" + temp.root.RegistryDir().string() + "'"), 0);
  EXPECT_NE(ReadFile(output).find("no page may reach"), std::string::npos) << ReadFile(output);
  EXPECT_NE(run("agent allow https://files.example --files '" + (home / "none").string() + "'"), 0);
  EXPECT_NE(ReadFile(output).find("no such folder"), std::string::npos) << ReadFile(output);
  ASSERT_EQ(run("agent deny https://files.example"), 0);
  EXPECT_TRUE(temp.registry.Values(Hive::LocalMachine, kOriginFilesKey).empty());
}

}  // namespace
}  // namespace lumbra::testing
