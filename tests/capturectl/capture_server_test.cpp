// The capture server module as the control meets it: its devices from the registry or the
// defaults, and CaptureData writing a JPEG of the asked size, or -1 with the reason in its log.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>
#include <iterator>

#include "capturectl/capture_server_client.h"
#include "capturectl/capture_server_identity.h"
#include "platform/automation/creation.h"
#include "test_workstation.h"

namespace lumbra::testing {
namespace {

namespace fs = std::filesystem;

struct JpegFacts {
  int width = 0;
  int height = 0;
  int ppi = 0;
};

JpegFacts ReadJpeg(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  JpegFacts facts;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0;
  int colorspace = 0;
  tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &facts.width,
                      &facts.height, &subsampling, &colorspace);
  tjDestroy(handle);
  const auto at = bytes.find(std::string("JFIF\0", 5));
  if (at != std::string::npos && bytes[at + 7] == 1) {
    facts.ppi = static_cast<unsigned char>(bytes[at + 8]) * 256 + static_cast<unsigned char>(bytes[at + 9]);
  }
  return facts;
}

class CaptureServerModule : public ::testing::Test {
 protected:
  CaptureServerModule() {
    ws_.Register(CAPTURESERVER_MODULE_PATH);
    fs::create_directories(ws_.root.Path() / "drive_c");
    server_ = CreateObject(capture::kCaptureServerProgId, kInprocServer, ws_.services);
  }
  void AddDevice(const std::string& subkey, const std::string& source) {
    const std::string key = "Software\\Korvel\\CaptureServer\\Devices\\" + subkey;
    ws_.registry.SetValue(Hive::LocalMachine, key, "Name", RegValue::Text(subkey));
    ws_.registry.SetValue(Hive::LocalMachine, key, "ScriptId", RegValue::Text(subkey + "-id"));
    ws_.registry.SetValue(Hive::LocalMachine, key, "Source", RegValue::Text(source));
  }
  std::int32_t CaptureTo(const std::string& name, const std::string& script_id, std::int16_t width,
                         std::int16_t height) {
    return capture::CaptureData(server_, (ws_.root.Path() / name).string(), script_id, width, height);
  }
  std::string Log() const { return ReadHostFile(ws_.root.Path() / "drive_c/kvras32.log"); }
  static std::string ReadHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  TestWorkstation ws_;
  ObjectRef server_;
};

TEST_F(CaptureServerModule, WithoutDevicesKeyTheTestPatternComesLast) {
  const std::int32_t count = capture::GetDeviceCount(server_);
  ASSERT_GE(count, 1);
  const capture::DeviceInfo last = capture::GetDeviceInfo(server_, count - 1);
  EXPECT_EQ(last.name, "Test Pattern");
  EXPECT_TRUE(last.Offered());
  EXPECT_EQ(CaptureTo("p.jpg", last.script_id, 200, 200), 1);
  const JpegFacts jpeg = ReadJpeg(ws_.root.Path() / "p.jpg");
  EXPECT_EQ(jpeg.width, 600);
  EXPECT_EQ(jpeg.height, 600);
  EXPECT_EQ(jpeg.ppi, 300);
  EXPECT_THROW(capture::GetDeviceInfo(server_, count), ComError);
}

TEST_F(CaptureServerModule, SizesFollowTheFieldAtThreeHundredPixelsAnInch) {
  AddDevice("Pattern", "pattern");
  struct Case {
    std::int16_t width, height;
    int pixels_wide, pixels_high;
  };
  for (const Case c : {Case{120, 160, 360, 480}, Case{300, 100, 900, 300}, Case{1, 1, 3, 3}}) {
    ASSERT_EQ(CaptureTo("p.jpg", "Pattern-id", c.width, c.height), 1);
    const JpegFacts jpeg = ReadJpeg(ws_.root.Path() / "p.jpg");
    EXPECT_EQ(jpeg.width, c.pixels_wide);
    EXPECT_EQ(jpeg.height, c.pixels_high);
  }
}

TEST_F(CaptureServerModule, AFolderSourceTakesItsNewestPicture) {
  AddDevice("Scanner", "folder:C:\\Scans");
  const fs::path older = ws_.WritePixelPng("drive_c/Scans/older.png");
  ws_.root.Write("drive_c/Scans/notes.txt", "not a picture");
  const fs::path newer = ws_.WritePixelPng("drive_c/Scans/newer.PNG");
  fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::remove(newer);
  ws_.root.Write("drive_c/Scans/newer.PNG", "broken");  // newest: its fault is what the log names
  EXPECT_EQ(CaptureTo("s.jpg", "Scanner-id", 100, 100), -1);
  EXPECT_NE(Log().find("newer.PNG"), std::string::npos) << Log();
  fs::remove(ws_.root.Path() / "drive_c/Scans/newer.PNG");
  EXPECT_EQ(CaptureTo("s.jpg", "Scanner-id", 100, 100), 1);
  EXPECT_EQ(ReadJpeg(ws_.root.Path() / "s.jpg").width, 300);
}

TEST_F(CaptureServerModule, FailuresAreMinusOneWithTheReasonInTheLog) {
  AddDevice("Camera", "v4l2:/dev/video-none");
  AddDevice("Empty", "folder:C:\\NoSuchFolder");
  AddDevice("Odd", "carrier pigeon");
  struct Case {
    const char* script_id;
    std::int16_t width;
    const char* reason;
  };
  const Case cases[] = {
      {"Camera-id", 100, "cannot open the camera /dev/video-none"},
      {"Empty-id", 100, "NoSuchFolder"},
      {"Odd-id", 100, "has no usable Source"},
      {"", 100, "no capture device has the script identifier \"\""},
      {"Camera-id", -5, "is not between 1 and 2000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptureTo("f.jpg", c.script_id, c.width, 100), -1) << c.script_id;
    EXPECT_NE(Log().find(c.reason), std::string::npos) << Log();
  }
  EXPECT_FALSE(fs::exists(ws_.root.Path() / "f.jpg"));
}

TEST_F(CaptureServerModule, HiddenDevicesAreListedButNotOffered) {
  AddDevice("Front", "pattern");
  AddDevice("Back", "pattern");
  ws_.registry.SetValue(Hive::LocalMachine, "Software\\Korvel\\CaptureServer\\Devices\\Back", "Offered",
                        RegValue::Number(0));
  ASSERT_EQ(capture::GetDeviceCount(server_), 2);
  for (std::int32_t index : {0, 1}) {
    const capture::DeviceInfo device = capture::GetDeviceInfo(server_, index);
    EXPECT_EQ(device.Offered(), device.name == "Front") << device.name;
  }
}

}  // namespace
}  // namespace lumbra::testing
