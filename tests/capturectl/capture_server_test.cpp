// The capture server module as the control meets it: its devices from the registry or the
// defaults, and CaptureData writing a JPEG of the asked size, or -1 with the reason in its log.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>

#include "capturectl/capture_server_client.h"
#include "capturectl/capture_server_identity.h"
#include "command.h"
#include "platform/automation/creation.h"
#include "jpeg_probe.h"
#include "picture_bytes.h"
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
  const std::string bytes = ReadAll(path);
  JpegFacts facts;
  if (const auto jpeg = DecodeJpeg(bytes)) {
    facts.width = jpeg->width;
    facts.height = jpeg->height;
  }
  const auto at = bytes.find(std::string("JFIF\0", 5));
  if (at != std::string::npos && bytes[at + 7] == 1) {
    facts.ppi = static_cast<unsigned char>(bytes[at + 8]) * 256 + static_cast<unsigned char>(bytes[at + 9]);
  }
  return facts;
}

// The colour at the centre of a JPEG file.
std::array<int, 3> CentreColour(const fs::path& path) {
  const auto jpeg = DecodeJpeg(ReadAll(path));
  return jpeg ? jpeg->Centre() : std::array<int, 3>{-1, -1, -1};
}

// A PNG of one RGBA colour, as a page's canvas gives it.
void WriteRgbaPng(const fs::path& path, int width, int height, std::array<unsigned char, 4> rgba) {
  std::vector<unsigned char> pixels;
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << image.message;
}

bool Lists(const ObjectRef& server, const std::string& name) {
  for (std::int32_t i = 0; i < capture::GetDeviceCount(server); ++i) {
    if (capture::GetDeviceInfo(server, i).name == name) return true;
  }
  return false;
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
  std::string Log() const { return ReadAll(ws_.root.Path() / "drive_c/kvras32.log"); }
  // What the log gained since the last call: the log only grows, so each case reads its own.
  std::string NewLog() {
    const std::string log = Log();
    const std::string added = log.substr(std::min(log_seen_, log.size()));
    log_seen_ = log.size();
    return added;
  }

  TestWorkstation ws_;
  ObjectRef server_;
  std::size_t log_seen_ = 0;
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
  // A scanner folder's picture is held to the pixels a page's picture is.
  AddDevice("Big", "folder:C:\\Big");
  ws_.root.Write("drive_c/Big/huge.png", BlackPng(5000, 5000));
  struct Case {
    const char* script_id;
    std::int16_t width;
    const char* reason;
  };
  const Case cases[] = {
      {"Camera-id", 100, "cannot open the camera /dev/video-none"},
      {"Empty-id", 100, "NoSuchFolder"},
      {"Odd-id", 100, "has no usable Source"},
      {"Big-id", 100, "huge.png has 5000 x 5000 pixels, more than the 4194304 a capture of this size decodes"},
      {"", 100, "no capture device has the script identifier \"\""},
      {"Camera-id", -5, "is not between 1 and 2000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptureTo("f.jpg", c.script_id, c.width, 100), -1) << c.script_id;
    const std::string log = NewLog();
    EXPECT_NE(log.find(c.reason), std::string::npos) << c.script_id << ": " << log;
  }
  EXPECT_FALSE(fs::exists(ws_.root.Path() / "f.jpg"));
}

// The page names the file: a name with line breaks cannot add a line of its own to the log.
TEST_F(CaptureServerModule, ANameInTheLogCannotBreakItsLine) {
  ws_.ui.OfferPageCapture(true);
  ws_.ui.Queue("cancel");
  const std::string forged = "p.jpg\r\n2026-01-01 00:00:00 capture to x.jpg failed: \x1b[2J";
  EXPECT_EQ(CaptureTo(forged, "page-camera", 100, 100), -1);
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_NE(log.find("p.jpg??2026-01-01 00:00:00 capture to x.jpg failed: ?[2J failed: no picture"), std::string::npos)
      << log;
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

TEST_F(CaptureServerModule, ThePagesCameraAndSignaturePadAreListedOnlyWhileAPageCanTakePictures) {
  EXPECT_FALSE(Lists(server_, "Browser Camera"));
  EXPECT_FALSE(Lists(server_, "Signature Pad (page)"));
  ws_.ui.OfferPageCapture(true);
  const std::int32_t count = capture::GetDeviceCount(server_);
  ASSERT_GE(count, 3);
  EXPECT_EQ(capture::GetDeviceInfo(server_, count - 3).name, "Browser Camera");
  EXPECT_EQ(capture::GetDeviceInfo(server_, count - 2).name, "Signature Pad (page)");
  EXPECT_EQ(capture::GetDeviceInfo(server_, count - 1).name, "Test Pattern");

  // A configured list names them as sources; they still need the page.
  AddDevice("Desk", "page:camera");
  AddDevice("Pattern", "pattern");
  EXPECT_TRUE(Lists(server_, "Desk"));
  ws_.ui.OfferPageCapture(false);
  EXPECT_FALSE(Lists(server_, "Desk"));
  EXPECT_EQ(CaptureTo("d.jpg", "Desk-id", 100, 100), -1);
  EXPECT_NE(Log().find("no capture device has the script identifier \"Desk-id\""), std::string::npos) << Log();
}

TEST_F(CaptureServerModule, ThePagesPictureIsAskedAtTheFieldsSizeAndWrittenAsItsJpeg) {
  ws_.ui.OfferPageCapture(true);
  const fs::path signature = ws_.root.Path() / "signature.png";
  const fs::path photo = ws_.root.Path() / "photo.png";
  WriteRgbaPng(signature, 40, 20, {0, 0, 0, 0});  // nothing drawn: transparent
  WriteRgbaPng(photo, 64, 48, {200, 30, 40, 255});
  ws_.ui.Queue("capture " + signature.string());
  ws_.ui.Queue("capture " + photo.string());

  ASSERT_EQ(CaptureTo("s.jpg", "page-signature", 100, 50), 1) << Log();
  ASSERT_EQ(CaptureTo("p.jpg", "page-camera", 120, 160), 1) << Log();
  const JpegFacts written[] = {ReadJpeg(ws_.root.Path() / "s.jpg"), ReadJpeg(ws_.root.Path() / "p.jpg")};
  EXPECT_EQ(written[0].width, 300);
  EXPECT_EQ(written[0].height, 150);
  EXPECT_EQ(written[1].width, 360);
  EXPECT_EQ(written[1].height, 480);
  EXPECT_EQ(written[1].ppi, 300);
  // Transparent comes out as white paper, not black.
  for (int channel : CentreColour(ws_.root.Path() / "s.jpg")) EXPECT_GE(channel, 250);
  const auto red = CentreColour(ws_.root.Path() / "p.jpg");
  EXPECT_NEAR(red[0], 200, 6);
  EXPECT_NEAR(red[1], 30, 6);

  const auto& journal = ws_.ui.Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].kind, "capture");
  EXPECT_EQ(journal[0].caption, "Signature Pad (page)");
  EXPECT_EQ(journal[0].text, "signature 300x150");
  EXPECT_EQ(journal[1].text, "camera 360x480");
}

TEST_F(CaptureServerModule, APictureThePageDoesNotGiveIsMinusOneAndNoFile) {
  ws_.ui.OfferPageCapture(true);
  const fs::path broken = ws_.root.Write("broken.jpg", "not a picture");
  ws_.root.Write("p.jpg", "an earlier capture");
  struct Case {
    std::string answer;
    std::string reason;
  };
  const Case cases[] = {
      {"cancel", "no picture from \"Browser Camera\": the picture was not taken"},
      {"capture " + broken.string(), "cannot read the picture from \"Browser Camera\""},
      {"", "no picture from \"Browser Camera\": the picture was not taken"},  // the page never answered
  };
  for (const Case& c : cases) {
    if (!c.answer.empty()) ws_.ui.Queue(c.answer);
    EXPECT_EQ(CaptureTo("p.jpg", "page-camera", 100, 100), -1) << c.answer;
    const std::string log = NewLog();
    EXPECT_NE(log.find(c.reason), std::string::npos) << c.answer << ": " << log;
    EXPECT_EQ(ReadAll(ws_.root.Path() / "p.jpg"), "an earlier capture") << c.answer;
  }
}

}  // namespace
}  // namespace lumbra::testing
