// End to end: the capture page run by `lumbra run`, once through the capture server's test
// pattern sized by the card design, once through kestrix-sim started by the control from
// kx.ini, with the sample site served by lumbra-site.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "command.h"
#include "jpeg_probe.h"
#include "platform/base/root.h"
#include "platform/process/window_table.h"
#include "site_process.h"
#include "temp_root.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::RunCommand;

class CaptureEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    layout_.EnsureCreated();
    temp_ = layout_.root / "tmp";
    fs::create_directories(temp_);
    ::setenv("LUMBRA_ROOT", layout_.root.c_str(), 1);
    ::setenv("TEMP", temp_.c_str(), 1);
    const std::string error = site_.Start(LUMBRA_SITE_PATH,
                                          {"--root", std::string(EXAMPLES_PATH) + "/site", "--port", "0", "--uploads",
                                           (layout_.root / "uploads").string()},
                                          layout_.root / "site.out", std::chrono::seconds(30));
    ASSERT_EQ(error, "");
    ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) + " register " + FENNIC_MODULE_PATH), 0);
  }

  void TearDown() override {
    site_.Stop();
    testing::EndLeftoverApplications(layout_.RunDir());
    ::unsetenv("TEMP");
  }

  int RunPage(const std::string& mode) {
    return RunCommand(std::string(LUMBRA_PATH) + " run --ui script --journal " + (layout_.root / "journal.jsonl").string() +
               " " + EXAMPLES_PATH + "/pages/fennic-capture.js 127.0.0.1 " + std::to_string(site_.Port()) +
               " op pw " + mode + " >" + Output().string() + " 2>&1");
  }
  fs::path Output() const { return layout_.root / "page.out"; }

  testing::TempRoot root_;  // removed after TearDown
  RootLayout layout_{root_.Path()};
  fs::path temp_;
  testing::SiteProcess site_;
};

TEST_F(CaptureEndToEnd, TheCaptureServerWritesTheTestPatternAtTheFieldsSize) {
  ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) + " register " + CAPTURESERVER_MODULE_PATH), 0);
  ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) + " register " + CARVIX_MODULE_PATH), 0);
  ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) +
                " reg add \"HKLM\\Software\\Korvel\\Carvix\\Directories\" /v Projects /d \"C:\\Carvix\\Projects\" >/dev/null"),
            0);
  fs::create_directories(layout_.DriveDir('c') / "Carvix/Projects");
  ASSERT_EQ(RunPage("server"), 0) << ReadAll(Output());
  const std::string path = temp_.string() + "\\photo1.jpg";
  EXPECT_NE(ReadAll(Output()).find("fennic-capture: " + path + " (device Test Pattern)"), std::string::npos)
      << ReadAll(Output());
  // The Photo field of Demo/Badge is 1400 x 2000 twips: 97 x 138 hundredths of an inch.
  const auto jpeg = testing::DecodeJpeg(ReadAll(temp_ / "photo1.jpg"));
  ASSERT_TRUE(jpeg) << "the capture is a JPEG";
  EXPECT_EQ(jpeg->width, 291);
  EXPECT_EQ(jpeg->height, 414);
  // The design project was fetched into the projects folder first.
  EXPECT_TRUE(fs::exists(layout_.DriveDir('c') / "Carvix/Projects/Demo/Badge.cvc"));
}

TEST_F(CaptureEndToEnd, KestrixSimCapturesThroughTheCaptureMap) {
  const fs::path data = layout_.DriveDir('c') / "KX";
  for (const char* folder : {"cards", "links"}) fs::create_directories(data / folder);
  fs::create_symlink(KESTRIX_SIM_PATH, data / "KX.exe");
  std::ofstream(data / "kestrix-sim.ini") << "[Capture]\nDurationMs=50\nShowWindow=0\n";
  std::ofstream(layout_.SystemDir() / "kx.ini") << "[SYSTEM]\r\nKXDataPath=C:\\KX\r\n" << testing::kSlowStart;
  ASSERT_EQ(RunPage("production"), 0) << ReadAll(Output());
  EXPECT_NE(ReadAll(Output()).find("fennic-capture: photo1.jpg (device CAMERA 1)"), std::string::npos) << ReadAll(Output());
  const std::string jpeg = ReadAll(temp_ / "photo1.jpg");
  ASSERT_GT(jpeg.size(), 100u);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_FALSE(fs::exists(temp_ / "PHOTO.jpg"));  // moved, not copied
  EXPECT_FALSE(fs::exists(data / "links/BADGE.LNK"));
  // The control told the application it started to close; it goes within a bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!WindowTable(layout_.RunDir() / "windows").List().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(WindowTable(layout_.RunDir() / "windows").List().empty());
}

}  // namespace
}  // namespace lumbra
