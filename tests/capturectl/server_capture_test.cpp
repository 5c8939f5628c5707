// The capture-server back end: the device match, the capture field's size from the card
// design, the statuses, and the failures of the card interface.
#include "capture_fixture.h"

namespace lumbra::testing {
namespace {

class ServerCapture : public CaptureFixture {
 protected:
  std::shared_ptr<ListedCaptureServer> Start(std::vector<ListedCaptureServer::Device> devices, std::int32_t status) {
    auto server = RunCaptureServer(std::move(devices), status);
    Put("ServerURL", "127.0.0.1");
    Put("PORT", std::to_string(site_.Port()));
    Put("LinkName", "P/C");
    Put("LinkField", "Photo");
    Put("FileName", "p1.jpg");
    return server;
  }
  std::string CapturePath() const { return Temp().string() + "\\p1.jpg"; }
};

TEST_F(ServerCapture, TheExactlyNamedDeviceIsUsedAndTheLastOfTwinsWins) {
  InstallCardDesign(1440, 720, 4320, 3600);
  auto server = Start({{"camera", "lower"}, {"Camera", "first"}, {"Pad", "pad"}, {"Camera", "second"}}, 1);
  Put("Device", "Camera");
  EXPECT_EQ(Capture(), CapturePath());
  ASSERT_EQ(server->calls.size(), 1u);
  EXPECT_EQ(server->calls[0].script_id, "second");
  EXPECT_EQ(server->calls[0].file, CapturePath());
  EXPECT_EQ(server->calls[0].width, 200);
  EXPECT_EQ(server->calls[0].height, 200);
  EXPECT_EQ(Requests(2), (std::vector<std::string>{"/ZELCOR/PROJECTS/P/C.cvc", "/ZELCOR/PROJECTS/P/P.cvp"}));
  EXPECT_TRUE(Messages().empty());

  // A device no server lists: the capture goes ahead with an empty identifier.
  Put("Device", "Scanner");
  Capture();
  EXPECT_EQ(server->calls.back().script_id, "");
}

TEST_F(ServerCapture, StatusesOtherThanOneGiveNothing) {
  InstallCardDesign(0, 0, 1000, 1440);
  struct Case {
    std::int32_t status;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {0, {}},
      {-1, {"Capture Server Error: Capture Data Failed.  See c:\\kvras32.log for details."}},
      {7, {}},
  };
  for (const Case& c : cases) {
    // The reference is taken at construction: a new control for each server.
    DestroyControl();
    for (RotCookie cookie : running_) RevokeActiveObject(cookie);
    ws_.ui.ClearJournal();
    auto server = Start({{"Camera", "cam"}}, c.status);
    Put("Device", "Camera");
    EXPECT_EQ(Capture(), "") << c.status;
    EXPECT_EQ(Messages(), c.messages) << c.status;
    ASSERT_EQ(server->calls.size(), 1u);
    EXPECT_EQ(server->calls[0].width, 69);  // 1000 / 1440 * 100 = 69.44
    EXPECT_EQ(server->calls[0].height, 100);
  }
}

TEST_F(ServerCapture, NoDeviceChosenAsksForOne) {
  auto server = Start({{"Camera", "cam"}}, 1);
  EXPECT_EQ(Capture(), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Please select capture method."});
  EXPECT_TRUE(server->calls.empty());
}

TEST_F(ServerCapture, ANegativeSizeStopsBeforeTheServer) {
  InstallCardDesign(4320, 720, 1440, 3600);
  auto server = Start({{"Camera", "cam"}}, 1);
  Put("Device", "Camera");
  EXPECT_EQ(Capture(), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Image dimension can not be less than 0. Height=200 and Width=-200"});
  EXPECT_TRUE(server->calls.empty());
}

TEST_F(ServerCapture, TheCardInterfaceMissingOrFailing) {
  // The design is on the site, but the card-design objects are not registered.
  site_.Put("ZELCOR/PROJECTS/P/C.cvc", "{}");
  site_.Put("ZELCOR/PROJECTS/P/P.cvp", "{}");
  ws_.root.Write("drive_c/Carvix/Projects/P/.keep", "");
  ws_.registry.SetValue(Hive::LocalMachine, "Software\\Korvel\\Carvix\\Directories", "Projects",
                        RegValue::Text("C:\\Carvix\\Projects"));
  auto server = Start({{"Camera", "cam"}}, 1);
  Put("Device", "Camera");
  EXPECT_EQ(Capture(), "");
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "Oops - hit an error!\nCode = 80040154\nCode meaning = Class not registered\n"
            "Source = {5C3A9E10-7B21-4D6E-8F0A-2E91C4D7A101}\n"
            "Description = Class not registered: {5C3A9E10-7B21-4D6E-8F0A-2E91C4D7A101}\n");
  EXPECT_EQ(messages[1], "unable to create instance of card interface");

  // Registered, but the design names no such field: the failure's own description.
  ws_.ui.ClearJournal();
  InstallCardDesign(0, 0, 1440, 1440);
  Put("LinkField", "Signature");
  EXPECT_EQ(Capture(), "");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("Signature"), std::string::npos) << Messages()[0];
  EXPECT_TRUE(server->calls.empty());
}

TEST_F(ServerCapture, ADesignTheSiteLacksIsReportedByTheFetch) {
  InstallCardDesign(0, 0, 1440, 1440);
  auto server = Start({{"Camera", "cam"}}, 1);
  Put("LinkName", "P/MISSING");
  Put("Device", "Camera");
  EXPECT_EQ(Capture(), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Unable to get /ZELCOR/PROJECTS/P/MISSING.cvc from the server."});
  EXPECT_TRUE(server->calls.empty());
}

}  // namespace
}  // namespace lumbra::testing
