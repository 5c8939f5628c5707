// End to end: the office's whole workflow, examples/pages/issue-card.js run by `lumbra run`. The
// photo is captured through the capture server's test pattern, shrunk to 20000 bytes, saved
// to lumbra-site, and printed by kestrix-sim; the card must carry the very photo that was saved.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "jpeg_probe.h"
#include "platform/base/root.h"
#include "site_process.h"
#include "temp_root.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DecodeJpeg;
using testing::ReadAll;
using testing::RunCommand;

constexpr char kUser[] = "operator";
constexpr char kPassword[] = "cards2026";
constexpr std::uintmax_t kBudget = 20000;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The colour of one pixel of a PNG.
std::optional<Rgb> PngPixel(const fs::path& file, int x, int y) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  if (x < 0 || y < 0 || x >= static_cast<int>(image.width) || y >= static_cast<int>(image.height)) return std::nullopt;
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 3;
  return Rgb{pixels[at], pixels[at + 1], pixels[at + 2]};
}

class WorkflowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    layout_.EnsureCreated();
    temp_ = layout_.root / "tmp";
    fs::create_directories(temp_);
    ::setenv("LUMBRA_ROOT", layout_.root.c_str(), 1);
    ::setenv("TEMP", temp_.c_str(), 1);

    // The production application, started by the print control from kx.ini.
    data_ = layout_.DriveDir('c') / "KX";
    for (const char* folder : {"cards", "links", "bitmap", "handlers"}) fs::create_directories(data_ / folder);
    fs::create_symlink(KESTRIX_SIM_PATH, data_ / "KX.exe");
    std::ofstream(data_ / "kestrix-sim.ini") << "[Print]\nDurationMs=50\n";
    std::ofstream(layout_.SystemDir() / "kx.ini") << "[SYSTEM]\r\nKXDataPath=C:\\KX\r\n" << testing::kSlowStart;

    // The capture control sizes the capture by the card design, fetched into this folder.
    fs::create_directories(layout_.DriveDir('c') / "Carvix/Projects");
    std::istringstream modules(WORKFLOW_MODULE_PATHS);
    for (std::string module; modules >> module;) {
      ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) + " register " + module + " >/dev/null"), 0) << module;
    }
    ASSERT_EQ(RunCommand(std::string(LUMBRA_PATH) +
                  " reg add \"HKLM\\Software\\Korvel\\Carvix\\Directories\" /v Projects /d \"C:\\Carvix\\Projects\" >/dev/null"),
              0);

    std::ofstream(layout_.root / "users.txt") << kUser << ":" << kPassword << "\n";
    const std::string error = site_.Start(
        LUMBRA_SITE_PATH,
        {"--root", std::string(EXAMPLES_PATH) + "/site", "--port", "0", "--users", (layout_.root / "users.txt").string(),
         "--uploads", Uploads().string(), "--log", (layout_.root / "requests.jsonl").string()},
        layout_.root / "site.out", std::chrono::seconds(30));
    ASSERT_EQ(error, "");
  }

  void TearDown() override {
    site_.Stop();
    testing::EndLeftoverApplications(layout_.RunDir());
    ::unsetenv("TEMP");
  }

  // The page runs under a time bound; the operator answers data-save's login dialog.
  int RunPage() {
    std::ofstream(layout_.root / "answers.txt") << "login " << kUser << " " << kPassword << "\n";
    return RunCommand(std::string(LUMBRA_PATH) + " run --ui script --answers " +
               (layout_.root / "answers.txt").string() + " --journal " + (layout_.root / "journal.jsonl").string() +
               " " + EXAMPLES_PATH + "/pages/issue-card.js 127.0.0.1 " + std::to_string(site_.Port()) + " " + kUser +
               " " + kPassword + " >" + Output().string() + " 2>&1");
  }

  fs::path Uploads() const { return layout_.root / "uploads"; }
  fs::path Output() const { return layout_.root / "page.out"; }

  std::vector<json> JsonLines(const fs::path& file) const {
    std::vector<json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(json::parse(line));
    }
    return lines;
  }

  testing::TempRoot root_;  // removed after TearDown
  RootLayout layout_{root_.Path()};
  fs::path temp_;
  fs::path data_;
  testing::SiteProcess site_;
};

TEST_F(WorkflowEndToEnd, TheCardCarriesThePhotoThatWasCapturedShrunkAndSaved) {
  ASSERT_EQ(RunPage(), 0) << ReadAll(Output());
  const std::string output = ReadAll(Output());
  EXPECT_NE(output.find("issue-card: captured " + temp_.string() + "\\E1002.jpg\n"), std::string::npos) << output;

  // The capture: the test pattern at the size of Demo/Enrol's Photo field (3 x 4 inches at 300
  // pixels per inch), kept as the backup of the shrink.
  const std::string captured = ReadAll(temp_ / "E1002.jpg.BAK");
  const auto captured_size = DecodeJpeg(captured);
  ASSERT_TRUE(captured_size) << "the capture is a JPEG";
  EXPECT_EQ(captured_size->width, 900);
  EXPECT_EQ(captured_size->height, 1200);
  EXPECT_GT(captured.size(), kBudget) << "the shrink has work to do";

  // The shrink: a JPEG within the budget, smaller than the capture.
  const std::string shrunk = ReadAll(temp_ / "E1002.jpg");
  const auto shrunk_picture = DecodeJpeg(shrunk);
  ASSERT_TRUE(shrunk_picture) << "the shrunk photo is a JPEG";
  EXPECT_LE(shrunk.size(), kBudget);
  EXPECT_LT(shrunk.size(), captured.size());

  // The save: the upload and the employee's filed photo are the shrunk file, byte for byte.
  EXPECT_EQ(ReadAll(Uploads() / "0001" / "block-1.bin"), shrunk);
  EXPECT_EQ(json::parse(ReadAll(Uploads() / "0001" / "request.json"))["blocks"][0]["employee_photo"],
            "E1002.jpg");
  EXPECT_EQ(ReadAll(Uploads() / "photos" / "E1002.jpg"), shrunk);

  // The print: one card for E1002, with a photo on disk while it printed...
  std::vector<json> cards;
  for (const auto& entry : fs::directory_iterator(data_ / "output")) {
    if (entry.path().extension() == ".json") cards.push_back(json::parse(ReadAll(entry.path())));
  }
  ASSERT_EQ(cards.size(), 1u) << output;
  EXPECT_EQ(cards[0].at("link"), "BADGE");
  EXPECT_EQ(cards[0].at("fields").at("EMPNO"), "E1002");
  EXPECT_EQ(cards[0].at("fields").at("PHOTO"), "C:\\KX\\NEWPHOTO.JPG");
  EXPECT_NE(cards[0].at("photo"), "");
  // The card's picture shows it: the centre of its photo box (300 x 400 at 40, 130) has the
  // colour of the shrunk photo's centre, not the grey box of a card without a photo.
  const auto card_centre = PngPixel(data_ / "output" / cards[0].at("picture").get<std::string>(), 190, 330);
  const auto photo_centre = shrunk_picture->Centre();
  ASSERT_TRUE(card_centre);
  for (const auto& [card, photo] : {std::pair{card_centre->r, photo_centre[0]}, std::pair{card_centre->g, photo_centre[1]},
                                    std::pair{card_centre->b, photo_centre[2]}}) {
    EXPECT_NEAR(card, photo, 12);
  }
  // ...and that photo was the saved one: the employee page answered with the shrunk file's bytes.
  std::vector<json> photo_answers;
  for (const json& request : JsonLines(layout_.root / "requests.jsonl")) {
    const std::string query = request.at("query");
    if (query.find("ShowMeTheEmployee") != std::string::npos && query.find("KeyField=E1002") != std::string::npos &&
        request.at("status") == 200) {
      photo_answers.push_back(request);
    }
  }
  ASSERT_EQ(photo_answers.size(), 1u);
  EXPECT_EQ(photo_answers[0].at("bytes"), shrunk.size());
  EXPECT_NE(shrunk.size(), fs::file_size(std::string(EXAMPLES_PATH) + "/site/photos/E1002.jpg"))
      << "the site's own photo of E1002 cannot be told from the new one by its size";
}

}  // namespace
}  // namespace lumbra
