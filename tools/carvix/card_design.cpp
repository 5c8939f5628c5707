#include "card_design.h"

#include <nlohmann/json.hpp>

#include <set>

namespace lumbra::carvix {
namespace {

using nlohmann::json;

// Reads one document; every fault goes out as DesignError naming the file and the place.
class Reader {
 public:
  Reader(std::string_view text, std::string_view source) : source_(source) {
    try {
      root_ = json::parse(text);
    } catch (const json::exception& error) {  // a syntax fault, or a number beyond a double
      Fail("", std::string("not valid JSON (") + error.what() + ")");
    }
    if (!root_.is_object()) Fail("", "the file must hold one JSON object");
  }

  const json& Root() const { return root_; }

  [[noreturn]] void Fail(const std::string& where, const std::string& fault) const {
    throw DesignError(std::string(source_) + ": " + (where.empty() ? "" : where + ": ") + fault);
  }

  void CheckFormat(std::string_view expected) const {
    const auto it = root_.find("format");
    if (it == root_.end() || !it->is_string()) Fail("", "\"format\" is missing");
    if (it->get<std::string>() != expected) {
      Fail("", "\"format\" is \"" + it->get<std::string>() + "\", expected \"" + std::string(expected) + "\"");
    }
  }

  const json* Optional(const json& object, const char* key) const {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
  }
  const json& Required(const json& object, const char* key, const std::string& where) const {
    const json* value = Optional(object, key);
    if (value == nullptr) Fail(where, std::string("\"") + key + "\" is missing");
    return *value;
  }

  long long Integer(const json& value, const std::string& where, const char* key, long long low,
                    long long high) const {
    if (!value.is_number_integer()) Fail(where, std::string("\"") + key + "\" must be a whole number");
    const bool too_large = value.is_number_unsigned() && value.get<unsigned long long>() > 1ull << 40;
    const long long number = too_large ? 0 : value.get<long long>();
    if (too_large || number < low || number > high) {
      Fail(where, std::string("\"") + key + "\" must be from " + std::to_string(low) + " to " +
                      std::to_string(high));
    }
    return number;
  }
  std::string Text(const json& value, const std::string& where, const char* key) const {
    if (!value.is_string()) Fail(where, std::string("\"") + key + "\" must be a text");
    return value.get<std::string>();
  }

 private:
  std::string_view source_;
  json root_;
};

constexpr long long kCoordinateLimit = 1'000'000;  // about 17 m: far beyond any card

Rect ReadRect(const Reader& reader, const nlohmann::json& value, const std::string& where) {
  if (!value.is_array() || value.size() != 4) reader.Fail(where, "\"rect\" must be [left, top, right, bottom]");
  int edges[4];
  for (int i = 0; i < 4; ++i) {
    edges[i] = static_cast<int>(reader.Integer(value[i], where, "rect", -kCoordinateLimit, kCoordinateLimit));
  }
  return Rect{edges[0], edges[1], edges[2], edges[3]};
}

std::vector<ObjectPart> ReadParts(const Reader& reader, const nlohmann::json& value, const std::string& where) {
  if (!value.is_array()) reader.Fail(where, "\"parts\" must be a list");
  std::vector<ObjectPart> parts;
  std::set<std::uint16_t> ids;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string at = where + ", part " + std::to_string(i + 1);
    if (!value[i].is_object()) reader.Fail(at, "a part must be an object");
    ObjectPart part;
    part.id = static_cast<std::uint16_t>(reader.Integer(reader.Required(value[i], "id", at), at, "id", 0, 65535));
    part.name = reader.Text(reader.Required(value[i], "name", at), at, "name");
    if (!ids.insert(part.id).second) reader.Fail(at, "part id " + std::to_string(part.id) + " is used twice");
    parts.push_back(std::move(part));
  }
  return parts;
}

CardObject ReadObject(const Reader& reader, const nlohmann::json& value, const std::string& where, bool back) {
  if (!value.is_object()) reader.Fail(where, "an object must be a JSON object");
  CardObject object;
  object.id = static_cast<std::uint16_t>(reader.Integer(reader.Required(value, "id", where), where, "id", 0, 65535));
  object.name = reader.Text(reader.Required(value, "name", where), where, "name");
  object.type = static_cast<int>(reader.Integer(reader.Required(value, "type", where), where, "type", 0, 32767));
  object.rect = ReadRect(reader, reader.Required(value, "rect", where), where);
  if (const auto* side = reader.Optional(value, "side")) {
    object.side = static_cast<int>(reader.Integer(*side, where, "side", 0, 1));
  }
  if (object.side == 1 && !back) reader.Fail(where, "the object is on the back, but the card has no back side");
  if (const auto* font = reader.Optional(value, "font")) {
    if (!font->is_number() || !(font->get<double>() > 0 && font->get<double>() <= 1000)) {
      reader.Fail(where, "\"font\" must be a size in points above 0 and at most 1000");
    }
    object.font_points = font->get<double>();
  }
  if (const auto* bitmap = reader.Optional(value, "bitmap")) object.bitmap = reader.Text(*bitmap, where, "bitmap");
  if (const auto* text = reader.Optional(value, "text")) object.text = reader.Text(*text, where, "text");
  if (const auto* parts = reader.Optional(value, "parts")) object.parts = ReadParts(reader, *parts, where);
  return object;
}

}  // namespace

bool IsTextKind(int type) { return type == kTextField1 || type == kTextField2 || type == kTextField3; }
bool IsImageKind(int type) { return type == kImageField || type == kImageField2; }

const ObjectPart* CardObject::FindPart(std::uint16_t part_id) const {
  for (const ObjectPart& part : parts) {
    if (part.id == part_id) return &part;
  }
  return nullptr;
}

const CardObject* CardDesign::FindObject(std::uint16_t id) const {
  for (const CardObject& object : objects) {
    if (object.id == id) return &object;
  }
  return nullptr;
}

CardDesign ParseCardDesign(std::string_view text, std::string_view source) {
  const Reader reader(text, source);
  reader.CheckFormat(kCardFormat);
  const nlohmann::json& root = reader.Root();
  CardDesign design;
  if (const auto* size = reader.Optional(root, "size")) {
    if (!size->is_array() || size->size() != 2) reader.Fail("", "\"size\" must be [width, height]");
    design.width = static_cast<int>(reader.Integer((*size)[0], "", "size", 1, kCoordinateLimit));
    design.height = static_cast<int>(reader.Integer((*size)[1], "", "size", 1, kCoordinateLimit));
  }
  if (const auto* back = reader.Optional(root, "back")) {
    if (!back->is_boolean()) reader.Fail("", "\"back\" must be true or false");
    design.back = back->get<bool>();
  }
  const nlohmann::json& objects = reader.Required(root, "objects", "");
  if (!objects.is_array()) reader.Fail("", "\"objects\" must be a list");
  std::set<std::uint16_t> ids;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    CardObject object = ReadObject(reader, objects[i], "object " + std::to_string(i + 1), design.back);
    if (!ids.insert(object.id).second) {
      reader.Fail("object " + std::to_string(i + 1), "id " + std::to_string(object.id) + " is used twice");
    }
    design.objects.push_back(std::move(object));
  }
  // The object count travels as a 16-bit number.
  if (design.objects.size() > 32767) reader.Fail("", "more than 32767 objects");
  return design;
}

ProjectFile ParseProjectFile(std::string_view text, std::string_view source) {
  const Reader reader(text, source);
  reader.CheckFormat(kProjectFormat);
  ProjectFile project;
  if (const auto* name = reader.Optional(reader.Root(), "name")) project.name = reader.Text(*name, "", "name");
  return project;
}

}  // namespace lumbra::carvix
