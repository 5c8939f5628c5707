// DoACapture: the capture folder from TEMP, the choice of back end, and the capture through the
// production application with its link lookup, commands, image move and cleanup.
#include <cstdlib>

#include "capture_fixture.h"

namespace lumbra::testing {
namespace {

class ProductionCapture : public CaptureFixture {
 protected:
  void Prepare(std::string_view device, std::string_view file_name) {
    Put("ServerURL", "127.0.0.1");
    Put("PORT", std::to_string(site_.Port()));
    Control().Put("KXInstalled", Variant::Boolean(true));
    Put("Device", device);
    Put("FileName", file_name);
  }
};

TEST_F(ProductionCapture, UnsetTempMeansCTempOnDriveC) {
  unsetenv("TEMP");
  std::filesystem::create_directories(ws_.root.Path() / "drive_c");
  RunCaptureServer({{"Camera", "cam"}}, 1);
  Put("ServerURL", "127.0.0.1");
  Put("PORT", std::to_string(site_.Port()));
  Put("Device", "Camera");
  Put("FileName", "p1.jpg");
  EXPECT_EQ(Capture(), "");  // the card design is not installed: no size, no capture
  EXPECT_TRUE(std::filesystem::is_directory(ws_.root.Path() / "drive_c/TEMP"));
  InstallCardDesign(1440, 720, 4320, 3600);
  Put("LinkName", "P/C");
  Put("LinkField", "Photo");
  EXPECT_EQ(Capture(), "c:\\TEMP\\p1.jpg");

  // A Windows path in TEMP goes through the file layer too.
  std::filesystem::create_directories(ws_.root.Path() / "drive_c/Spool");
  setenv("TEMP", "C:\\Spool", 1);
  EXPECT_EQ(Capture(), "C:\\Spool\\p1.jpg");
}

TEST_F(ProductionCapture, TempMissingOnBothDrivesIsReportedWithTheTwin) {
  setenv("TEMP", "C:\\Missing\\Temp", 1);
  Prepare("CAMERA 1", "p1.jpg");
  EXPECT_EQ(Capture(), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"(1)The environment variable TEMP is not set or is set to a path "
                                                 "that is invalid/inaccessible: d:\\missing\\temp"});
  // This path returns at once: the active window is not enabled.
  EXPECT_NE(ws_.ui.Journal().back().kind, "enable");

  // A host path below a drive folder has its twin on the other drive.
  std::filesystem::create_directories(ws_.root.Path() / "drive_d/Spool");
  setenv("TEMP", (ws_.root.Path() / "drive_c/Spool").c_str(), 1);
  ws_.ui.Queue("cancel");
  Put("Device", "File Input");
  Put("FileName", "sig.wmf");
  EXPECT_EQ(Capture(), "");
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(ws_.ui.Journal().back().kind, "enable");
}

TEST_F(ProductionCapture, FileInputChoosesASignatureFileOnlyForWmfAndTheExactDeviceName) {
  Prepare("File Input", "SIG.WMF");
  const std::string chosen = (ws_.root.Path() / "sigs/a.jpg").string();
  ws_.ui.Queue("file " + chosen);
  EXPECT_EQ(Capture(), chosen);
  const JournalEntry& dialog = ws_.ui.Journal()[ws_.ui.Journal().size() - 2];
  EXPECT_EQ(dialog.kind, "file");
  EXPECT_EQ(dialog.text, "Signature Files (*.wmf)|*.wmf|All Files (*.*)|*.*||");
  EXPECT_EQ(dialog.flags, std::vector<std::string>{"open"});
  EXPECT_TRUE(Commands().empty());

  // A .jpg, or the device spelled in lower case: the production application captures.
  for (const char* device : {"File Input", "file input"}) {
    Put("FileName", std::string_view(device) == "File Input" ? "p1.jpg" : "s.wmf");
    Put("Device", device);
    Put("LinkName", "badge");
    Capture();
    EXPECT_EQ(Get("Device"), "FILE INPUT");
  }
  const std::vector<std::string> commands = Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "[STARTCARD(BADGE)]"), 2);
}

TEST_F(ProductionCapture, CapturesThroughTheCaptureMapAndMovesTheImage) {
  Prepare("camera 1", "p1.jpg");
  Put("DataViewID", "12");
  Put("LinkField", "EMPLOYEEPHOTO");
  Put("FilePath", "photos");
  std::filesystem::create_directories(Temp() / "photos");
  EXPECT_EQ(Capture(), "photos\\p1.jpg");
  EXPECT_EQ(Commands(), (std::vector<std::string>{"[STARTCARD(BADGE)]", "[DOCAPTURE(\"EMPLOYEEPHOTO\")]",
                                                  "[GETFIELD(\"EMPLOYEEPHOTO\")]"}));
  EXPECT_EQ(Requests(3), (std::vector<std::string>{"/fennic/fennic.ini", "/kx/links/BADGE.LNK", "/kx/cards/BADGE.CDF"}));
  EXPECT_EQ(ReadAll(Temp() / "photos/p1.jpg"), "captured image");
  EXPECT_FALSE(std::filesystem::exists(Temp() / "EMPLOYEE.jpg"));
  EXPECT_EQ(Get("Device"), "CAMERA 1");
  EXPECT_EQ(Get("LinkName"), "");
  EXPECT_EQ(Get("CardName"), "BADGE.CDF");
  EXPECT_FALSE(std::filesystem::exists(DataPath("links/BADGE.LNK")));
  EXPECT_FALSE(std::filesystem::exists(DataPath("cards/BADGE.CDF")));
  EXPECT_FALSE(std::filesystem::exists(ws_.root.Path() / "system/fennic.ini"));
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(ProductionCapture, TheCaptureFieldComesFromTheLinkFileAndNamesTheImage) {
  struct Case {
    const char* device;
    const char* image;
  };
  for (const Case c : {Case{"CAMERA 1", "EMPLOYEE.jpg"}, Case{"SIGNATURE PAD", "EMPLOYEE.wmf"}}) {
    production_.SetImage(Temp(), std::string(c.image).substr(8));
    Prepare(c.device, "out.img");
    Put("LinkName", "BADGE");
    const std::size_t before = Commands().size();
    EXPECT_EQ(Capture(), "out.img") << c.device;
    // This run's commands only: the link file's image section names the field.
    const std::vector<std::string> commands = Commands();
    ASSERT_GE(commands.size(), before + 2) << c.device;
    EXPECT_EQ(commands[before + 1], "[DOCAPTURE(\"EMPLOYEEPHOTO\")]") << c.device;
    EXPECT_TRUE(std::filesystem::exists(Temp() / "out.img"));
    std::filesystem::remove(Temp() / "out.img");
  }
}

TEST_F(ProductionCapture, NoLinkForTheKeyStopsBeforeTheApplication) {
  Prepare("camera 2", "p1.jpg");
  Put("DataViewID", "12");
  EXPECT_EQ(Capture(), "");
  EXPECT_EQ(Messages().at(0).substr(0, 25), "Link configuration error.");
  EXPECT_TRUE(Commands().empty());
}

TEST_F(ProductionCapture, AFailedCaptureSendsNoGetfieldAndSaysNothing) {
  production_.SetCaptureResult("CAPTURE FAILED");
  Prepare("CAMERA 1", "p1.jpg");
  Put("LinkName", "BADGE");
  EXPECT_EQ(Capture(), "");
  EXPECT_EQ(Commands(), (std::vector<std::string>{"[STARTCARD(BADGE)]", "[DOCAPTURE(\"EMPLOYEEPHOTO\")]"}));
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(ProductionCapture, ALinkFileAnswered404LetsTheRunGoOnWithTheCardNameItHad) {
  Prepare("CAMERA 1", "p1.jpg");
  Put("LinkName", "GONE");
  Put("CardName", "BADGE.CDF");
  Put("LinkField", "PHOTO");
  EXPECT_EQ(Capture(), "p1.jpg");
  EXPECT_EQ(Requests(2), (std::vector<std::string>{"/kx/links/GONE.LNK", "/kx/cards/BADGE.CDF"}));
}

TEST_F(ProductionCapture, AFailedMoveKeepsTheCapturedImage) {
  Prepare("CAMERA 1", "p1.jpg");
  Put("LinkName", "BADGE");
  Put("FilePath", "missing");  // no such folder below TEMP: the copy fails
  EXPECT_EQ(Capture(), "missing\\p1.jpg");
  EXPECT_EQ(ReadAll(Temp() / "EMPLOYEE.jpg"), "captured image");
}

TEST_F(ProductionCapture, NamesThatLeaveTheCaptureFolderAreRefusedAndNothingIsTouched) {
  const auto outside = ws_.root.Write("keep.jpg", "operator's photo");
  // A guard that dropped the ".." instead of refusing would land here.
  const auto inside = ws_.root.Write("tmp/photos/keep.jpg", "operator's photo");
  struct Case {
    const char* property;
    const char* value;
  };
  const Case cases[] = {{"FileName", "..\\keep.jpg"},   {"FileName", "photos/../../keep.jpg"},
                        {"FileName", "\\keep.jpg"},      {"FileName", "x:c:keep.jpg"},
                        {"FilePath", "../"},             {"FilePath", "/etc"},
                        {"FilePath", "photos/../.."}};
  for (const Case& c : cases) {
    Prepare("CAMERA 1", "p1.jpg");
    Put("LinkName", "BADGE");
    Put(c.property, c.value);
    EXPECT_EQ(Capture(), "") << c.property << " = " << c.value;
    ASSERT_FALSE(Messages().empty());
    EXPECT_NE(Messages().back().find("leads out of the capture folder"), std::string::npos) << Messages().back();
    EXPECT_EQ(ReadAll(outside), "operator's photo") << c.property << " = " << c.value;
    EXPECT_EQ(ReadAll(inside), "operator's photo") << c.property << " = " << c.value;
    Put("FilePath", "");
  }
  EXPECT_TRUE(Commands().empty());

  // A capture field that climbs out is refused before any image is looked for or moved.
  Prepare("CAMERA 1", "p1.jpg");
  Put("LinkName", "BADGE");
  Put("LinkField", "..\\keep");
  production_.SetImage(ws_.root.Path() / "unused", ".jpg");
  EXPECT_EQ(Capture(), "");
  EXPECT_NE(Messages().back().find("points outside the folder"), std::string::npos) << Messages().back();
  EXPECT_EQ(ReadAll(ws_.root.Path() / "keep.jpg"), "operator's photo");
}

}  // namespace
}  // namespace lumbra::testing
