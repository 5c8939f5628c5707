// SetUp and the device dialog: the list from the production application's ini or from the
// capture server, the line rules, the pre-selection, and OK and Cancel.
#include "capture_fixture.h"
#include "capturectl/device_dialog.h"

namespace lumbra::testing {
namespace {

TEST(DeviceList, LineRules) {
  struct Case {
    const char* line;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"Device1={Studio Cam}", "Studio Cam"}, {"Cam={A}{B}", "A"}, {"X}", "X"}, {"{Y", std::nullopt},
      {"}{Z", std::nullopt},                  {"{}", ""},          {"plain", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(capture::DeviceNameOfLine(c.line), c.name) << c.line;
}

TEST(DeviceList, TheSectionEndsAfterTheFirstBracketLineOrAtTheEnd) {
  EXPECT_EQ(capture::DeviceNamesOfIni("[SYSTEM]\r\nA={Not}\r\n[InputDevices]\r\n1={Cam}\r\n2={}\r\n3={Cam}\r\n"
                                      "[Next] {Pad}\r\n4={After}\r\n"),
            (std::vector<std::string>{"Cam", "Cam", "Pad"}));
  EXPECT_EQ(capture::DeviceNamesOfIni("x [InputDevices] y\n1={A}\n2={B}"), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(capture::DeviceNamesOfIni("[SYSTEM]\n1={A}\n").empty());
  // A device line is read 198 characters at a time; the rest is read as the next line.
  // Read whole, this line would give A alone; its 199th character starts a line of its own.
  const std::string long_line = std::string(190, 'x') + "{A}yyyy{B}\n";
  EXPECT_EQ(capture::DeviceNamesOfIni("[InputDevices]\n" + long_line), (std::vector<std::string>{"A", "B"}));
}

TEST(DeviceList, PreSelection) {
  const std::vector<std::string> entries = {"Studio Cam", "Desk Pad"};
  EXPECT_EQ(capture::InitialDeviceText(entries, "studio"), "Studio Cam");
  EXPECT_EQ(capture::InitialDeviceText(entries, "Scanner"), "Scanner");
  EXPECT_EQ(capture::InitialDeviceText(entries, ""), "Studio Cam");
  EXPECT_EQ(capture::InitialDeviceText({}, ""), "");
  // The search starts at the second entry.
  EXPECT_EQ(capture::InitialDeviceText({"Cam A", "Pad", "Cam B"}, "cam"), "Cam B");
}

class SetUp : public CaptureFixture {
 protected:
  std::string RunSetUp() { return AnsiFromUtf8(Control().Call("SetUp").ToText()); }
  const JournalEntry& Dialog() const {
    for (auto it = ws_.ui.Journal().rbegin(); it != ws_.ui.Journal().rend(); ++it) {
      if (it->kind == "device") return *it;
    }
    throw std::logic_error("no device dialog");
  }
};

TEST_F(SetUp, ListsTheIniDevicesAndTakesTheChoiceOnOk) {
  ws_.root.Write("system/kx.ini", "[SYSTEM]\r\nKXDataPath=" + DataPath("").string() +
                                      "\r\n[InputDevices]\r\nD1={Studio Cam}\r\nD2={Desk Pad}\r\n");
  Put("Device", "studio");
  ws_.ui.Queue("choose Desk Pad");
  EXPECT_EQ(RunSetUp(), "Desk Pad");
  EXPECT_EQ(Get("Device"), "Desk Pad");
  EXPECT_EQ(Dialog().caption, "Please Select Capture Device");
  EXPECT_EQ(Dialog().text, "Studio Cam\nDesk Pad");

  // Cancel keeps the device as it was.
  ws_.ui.Queue("cancel");
  EXPECT_EQ(RunSetUp(), "Desk Pad");
}

TEST_F(SetUp, TheProductionApplicationNamedKxxReadsKxxIni) {
  std::filesystem::remove(ws_.root.Path() / "system/kx.ini");
  ws_.root.Write("system/kxx.ini", "[SYSTEM]\r\nKXDataPath=" + DataPath("").string() +
                                       "\r\n[InputDevices]\r\n1={Kxx Cam}\r\n");
  ws_.ui.Queue("cancel");
  RunSetUp();
  EXPECT_EQ(Dialog().text, "Kxx Cam");
  EXPECT_FALSE(Control().IsModified());
}

TEST_F(SetUp, AMissingIniIsReportedAndTheListStaysEmpty) {
  std::filesystem::remove(ws_.root.Path() / "system/kx.ini");
  Put("Device", "Scanner");
  ws_.ui.Queue("choose Scanner 2");
  EXPECT_EQ(RunSetUp(), "Scanner 2");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("kx.ini"), std::string::npos) << Messages()[0];
  EXPECT_EQ(Dialog().text, "");
}

TEST_F(SetUp, TheCaptureServerOffersOnlyDevicesWithBothFlags) {
  ws_.Register(CAPTURESERVER_MODULE_PATH);
  const std::string key = "Software\\Korvel\\CaptureServer\\Devices";
  for (const auto& [subkey, name, offered] :
       {std::tuple{"1", "Front Cam", 1u}, {"2", "Hidden Cam", 0u}, {"3", "Scanner", 1u}}) {
    ws_.registry.SetValue(Hive::LocalMachine, key + "\\" + subkey, "Name", RegValue::Text(name));
    ws_.registry.SetValue(Hive::LocalMachine, key + "\\" + subkey, "Offered", RegValue::Number(offered));
  }
  ws_.ui.Queue("cancel");
  RunSetUp();
  EXPECT_EQ(Dialog().text, "Front Cam\nScanner");
}

TEST_F(SetUp, AnOverlongChoiceIsRefusedAndAskedAgain) {
  ws_.ui.Queue("choose " + std::string(41, 'x'));
  ws_.ui.Queue("choose " + std::string(40, 'x'));
  EXPECT_EQ(RunSetUp(), std::string(40, 'x'));
  EXPECT_EQ(Messages().back(), "Enter no more than 40 characters.");
}

}  // namespace
}  // namespace lumbra::testing
