#pragma once
// The one renderer for every picture of a card: PNG for previews, PDF at the card's true size
// for printing. Text is set with real fonts (pango) and shrunk until it fits its rectangle;
// pictures keep their aspect ratio inside theirs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "card_design.h"

namespace lumbra::carvix {

// What a job or a preview has filled in, by object id. Texts are UTF-8.
struct CardValues {
  std::map<std::uint16_t, std::string> texts;
  std::map<std::uint16_t, std::string> images;  // the pictures' bytes, read when they were set
  std::map<std::uint16_t, std::map<std::uint16_t, std::string>> parts;  // object id -> part id -> text
};

// The bytes of a fixed bitmap named in the layout; nullopt when it cannot be read.
using BitmapLocator = std::function<std::optional<std::string>(const std::string& name)>;

struct RenderInput {
  const CardDesign& design;
  const CardValues& values;
  BitmapLocator bitmaps;
};

// The output could not be written; the message names the file and the reason.
class RenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr double kPreviewDpi = 200.0;

// One side (0 front, 1 back) as a PNG.
void RenderSidePng(const RenderInput& input, int side, const std::filesystem::path& png,
                   double dpi = kPreviewDpi);
// The front and, for a design with a back, the back as the pages of one PDF.
void RenderCardPdf(const RenderInput& input, const std::filesystem::path& pdf);

// Why a file's bytes cannot serve as a card picture (not JPEG or PNG, damaged), or nullopt
// when they can.
std::optional<std::string> ImageProblem(std::string_view bytes);

}  // namespace lumbra::carvix
