// The card renderer: every object kind on a real PDF read back with pdftotext, and the geometry
// of pictures and shrunk texts checked on the pixels of a PNG.
#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "card_picture_file.h"
#include "card_renderer.h"

namespace lumbra::carvix {
namespace {

namespace fs = std::filesystem;

std::string CommandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  return output;
}

// One colour, written as PNG or JPEG.
void WriteSolidPicture(const fs::path& path, int width, int height, unsigned char r, unsigned char g,
                       unsigned char b) {
  if (path.extension() == ".png") {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    return;
  }
  std::vector<unsigned char> rgb;
  for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0), 0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(jpeg), static_cast<std::streamsize>(size));
  tjFree(jpeg);
  tjDestroy(handle);
}

class Picture {
 public:
  explicit Picture(const fs::path& png) : surface_(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Picture() { cairo_surface_destroy(surface_); }
  bool Valid() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int Width() const { return cairo_image_surface_get_width(surface_); }
  int Height() const { return cairo_image_surface_get_height(surface_); }
  std::uint32_t At(int x, int y) const {
    const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
  }
  bool Red(int x, int y) const {
    const std::uint32_t p = At(x, y);
    return (p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) < 60 && (p & 0xFF) < 60;
  }

 private:
  cairo_surface_t* surface_;
};

class Renderer : public ::testing::Test {
 protected:
  Renderer() {
    std::string pattern = (fs::temp_directory_path() / "carvix-render-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
  }
  ~Renderer() override { fs::remove_all(folder_); }

  RenderInput Input(const CardDesign& design, const CardValues& values) const {
    return RenderInput{design, values, [this](const std::string& name) { return Bytes(name); }};
  }
  // A picture file's bytes, as a job or a preview reads them; nullopt for a missing one.
  std::optional<std::string> Bytes(const std::string& name) const {
    std::string problem;
    return ReadPicture(files_, (folder_ / name).string(), problem);
  }

  fs::path folder_;
  FileSystem files_{"/"};
};

constexpr const char* kEveryKind = R"({ "format": "carvix-card-1", "back": true, "objects": [
  { "id": 1, "name": "Surname", "type": 1, "rect": [1800, 600, 4600, 900], "font": 10 },
  { "id": 2, "name": "Given",   "type": 2, "rect": [1800, 1000, 4600, 1300] },
  { "id": 3, "name": "Label",   "type": 3, "rect": [1800, 1400, 4600, 1700], "text": "Issued" },
  { "id": 4, "name": "Photo",   "type": 4, "rect": [200, 600, 1600, 2400] },
  { "id": 5, "name": "Other",   "type": 5, "rect": [0, 0, 400, 400] },
  { "id": 9, "name": "Sign",    "type": 9, "rect": [1800, 2000, 3000, 2400] },
  { "id": 8, "name": "Logo",    "type": 8, "rect": [3600, 2500, 4700, 2950], "bitmap": "logo.png" },
  { "id": 6, "name": "Addr",    "type": 6, "side": 1, "rect": [300, 300, 4500, 1200],
    "parts": [ { "id": 1, "name": "Line1" }, { "id": 2, "name": "Line2" } ] } ] })";

TEST_F(Renderer, PdfHoldsEveryTextAtTheCardsTrueSize) {
  const CardDesign design = ParseCardDesign(kEveryKind, "C.cvc");
  WriteSolidPicture(folder_ / "photo.jpg", 40, 50, 200, 0, 0);
  WriteSolidPicture(folder_ / "logo.png", 20, 10, 0, 0, 200);
  CardValues values;
  values.texts[1] = "Müller €";  // Windows-1252 letters beyond ASCII
  values.texts[2] = "Ada";
  values.images[4] = *Bytes("photo.jpg");
  values.images[9] = "";  // not a picture: leaves its frame empty
  values.parts[6] = {{1, "12 High Street"}, {2, "Kingston"}};
  const fs::path pdf = folder_ / "card.pdf";
  RenderCardPdf(Input(design, values), pdf);

  const std::string info = CommandOutput("pdfinfo '" + pdf.string() + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +243 x 153 pts"))) << info;  // 4860 x 3060 twips
  const std::string front = CommandOutput("pdftotext -f 1 -l 1 '" + pdf.string() + "' -");
  for (const char* text : {"Müller €", "Ada", "Issued"}) {
    EXPECT_NE(front.find(text), std::string::npos) << text << " not in:\n" << front;
  }
  EXPECT_EQ(front.find("Kingston"), std::string::npos);
  const std::string back = CommandOutput("pdftotext -f 2 -l 2 '" + pdf.string() + "' -");
  EXPECT_NE(back.find("12 High Street\nKingston"), std::string::npos) << back;
}

TEST_F(Renderer, PicturesKeepTheirAspectRatioAndMissingOnesLeaveTheFrameEmpty) {
  // 72 dpi: one pixel per point, 20 twips. The photo box is 70 x 90 points at (10, 30).
  const CardDesign design = ParseCardDesign(R"({ "format": "carvix-card-1", "objects": [
      { "id": 4, "name": "Photo", "type": 4, "rect": [200, 600, 1600, 2400] },
      { "id": 9, "name": "Sign",  "type": 9, "rect": [2000, 600, 3400, 2400] },
      { "id": 8, "name": "Logo",  "type": 8, "rect": [3600, 600, 4600, 1600], "bitmap": "logo.png" } ] })",
                                            "C.cvc");
  for (const char* name : {"wide.png", "wide.jpg"}) {
    WriteSolidPicture(folder_ / name, 100, 50, 255, 0, 0);  // 2:1 becomes 70 x 35
    CardValues values;
    values.images[4] = *Bytes(name);
    values.images[9] = "";
    const fs::path png = folder_ / "front.png";
    RenderSidePng(Input(design, values), 0, png, 72.0);
    const Picture picture(png);
    ASSERT_TRUE(picture.Valid());
    EXPECT_EQ(picture.Width(), 243);
    EXPECT_EQ(picture.Height(), 153);
    EXPECT_TRUE(picture.Red(45, 75)) << name;       // centre
    EXPECT_TRUE(picture.Red(12, 60)) << name;       // left edge reaches the box
    EXPECT_FALSE(picture.Red(45, 50)) << name;      // above: (90 - 35) / 2 stays empty
    EXPECT_FALSE(picture.Red(45, 100)) << name;     // below
    EXPECT_EQ(picture.At(135, 75), 0xFFFFFFu);      // the missing picture's frame
    EXPECT_EQ(picture.At(205, 55), 0xFFFFFFu);      // the logo is not in the folder yet
  }
  WriteSolidPicture(folder_ / "logo.png", 10, 10, 255, 0, 0);
  const fs::path png = folder_ / "logo.png.png";
  RenderSidePng(Input(design, CardValues{}), 0, png, 72.0);
  EXPECT_TRUE(Picture(png).Red(205, 55));  // fixed bitmaps come from the project folder
}

TEST_F(Renderer, ATooLongTextIsShrunkIntoItsRectangleNotCut) {
  // A box of 60 x 15 points at (10, 10) and a 24-point text far wider than that.
  const CardDesign design = ParseCardDesign(R"({ "format": "carvix-card-1", "objects": [
      { "id": 1, "name": "Name", "type": 1, "rect": [200, 200, 1400, 500], "font": 24 } ] })",
                                            "C.cvc");
  CardValues values;
  values.texts[1] = "Maximiliana-Wolfeschlegelsteinhausen-Bergerdorff";
  const fs::path png = folder_ / "front.png";
  RenderSidePng(Input(design, values), 0, png, 72.0);
  const Picture picture(png);
  int left = picture.Width(), right = -1, top = picture.Height(), bottom = -1;
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      if (picture.At(x, y) == 0xFFFFFF) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  ASSERT_GE(right, 0) << "nothing drawn";
  EXPECT_GE(left, 9);
  EXPECT_LE(right, 70);
  EXPECT_GE(top, 9);
  EXPECT_LE(bottom, 25);
  EXPECT_GT(right - left, 50) << "shrunk to fit the width, not further";

  const fs::path pdf = folder_ / "card.pdf";
  RenderCardPdf(Input(design, values), pdf);
  // At a small size pdftotext reads gaps between some letters; the letters are all there.
  std::string text = CommandOutput("pdftotext '" + pdf.string() + "' -");
  std::erase(text, ' ');
  EXPECT_NE(text.find(values.texts[1]), std::string::npos) << text;
}

TEST_F(Renderer, UnwritableOutputIsAnErrorNamingTheFile) {
  const CardDesign design = ParseCardDesign(R"({"format":"carvix-card-1","objects":[]})", "C.cvc");
  const CardValues values;
  const fs::path nowhere = folder_ / "no" / "such" / "card.png";
  try {
    RenderSidePng(Input(design, values), 0, nowhere);
    FAIL() << "no error";
  } catch (const RenderError& error) {
    EXPECT_NE(std::string(error.what()).find(nowhere.string()), std::string::npos) << error.what();
  }
  EXPECT_THROW(RenderCardPdf(Input(design, values), folder_ / "no" / "card.pdf"), RenderError);
}

TEST_F(Renderer, ImageProblemTellsWhyAFileCannotServe) {
  WriteSolidPicture(folder_ / "ok.jpg", 4, 4, 1, 2, 3);
  std::ofstream(folder_ / "text.jpg") << "not a picture at all";
  EXPECT_EQ(ImageProblem(*Bytes("ok.jpg")), std::nullopt);
  EXPECT_NE(ImageProblem(*Bytes("text.jpg")), std::nullopt);
  std::string problem;
  EXPECT_FALSE(ReadPicture(files_, (folder_ / "absent.jpg").string(), problem));
  EXPECT_NE(problem.find("cannot be read"), std::string::npos) << problem;
}

}  // namespace
}  // namespace lumbra::carvix
