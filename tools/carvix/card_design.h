#pragma once
// A card design as the card-design application keeps it: the card layout "C.cvc" (JSON) and
// the project file "P.cvp". Coordinates are twips (1/1440 inch); texts are UTF-8, as JSON
// holds them.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::carvix {

inline constexpr std::string_view kCardFormat = "carvix-card-1";
inline constexpr std::string_view kProjectFormat = "carvix-project-1";
inline constexpr int kTwipsPerInch = 1440;
inline constexpr double kDefaultFontPoints = 10.0;

// ObjectType values.
enum ObjectKind : int {
  kTextField1 = 1,
  kTextField2 = 2,
  kTextField3 = 3,
  kImageField = 4,
  kMultiPartField = 6,
  kFixedBitmap = 8,
  kImageField2 = 9,
};
bool IsTextKind(int type);
bool IsImageKind(int type);

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct ObjectPart {
  std::uint16_t id = 0;
  std::string name;
};

struct CardObject {
  std::uint16_t id = 0;
  std::string name;
  int type = 0;
  int side = 0;  // 0 front, 1 back
  Rect rect;
  double font_points = kDefaultFontPoints;
  std::string bitmap;  // fixed bitmaps: a file of the project folder
  std::string text;    // text fields: what shows until a value is set
  std::vector<ObjectPart> parts;

  const ObjectPart* FindPart(std::uint16_t part_id) const;
};

struct CardDesign {
  int width = 4860;  // CR80
  int height = 3060;
  bool back = false;
  std::vector<CardObject> objects;  // in file order

  const CardObject* FindObject(std::uint16_t id) const;
};

struct ProjectFile {
  std::string name;
};

// A malformed file; the message names the file and the fault.
class DesignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `source` names the file in messages. Unknown keys are ignored.
CardDesign ParseCardDesign(std::string_view json, std::string_view source);
ProjectFile ParseProjectFile(std::string_view json, std::string_view source);

}  // namespace lumbra::carvix
