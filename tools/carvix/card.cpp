#include "card.h"

#include "platform/base/text.h"
#include "printserver/outside_classes.h"

namespace lumbra::carvix {
namespace {

const std::string kSource(outside::kCard.prog_id);

[[noreturn]] void Fail(HResult code, const std::string& description) { throw ComError(code, description, kSource); }

std::uint16_t ObjectIdValue(std::int16_t id) { return static_cast<std::uint16_t>(id); }
std::int16_t IdResult(std::uint16_t id) { return static_cast<std::int16_t>(id); }

}  // namespace

Card::Card(Services& services) : services_(services) {}

const DispatchTable& Card::Dispatch() const {
  static const DispatchTable table = DispatchTable::For<Card>("ICard")
      .Method(2, "CardInfo", &Card::CardInfo, {Arg("Item"), Arg("Reserved", Variant(std::int16_t{1}))})
      .Method(4, "Reset", &Card::Reset)
      .Method(8, "ObjectProperty", &Card::ObjectProperty, {Arg("ObjectId"), Arg("Property")})
      .Method(11, "ObjectIdByName", &Card::ObjectIdByName, {Arg("Name")})
      .Method(12, "Open", &Card::Open, {Arg("Project"), Arg("CardDesign")})
      .Method(16, "ObjectCount", &Card::ObjectCount)
      .Method(17, "ObjectId", &Card::ObjectIdAt, {Arg("Index")})
      .Method(18, "PartCount", &Card::PartCount, {Arg("ObjectId")})
      .Method(19, "PartId", &Card::PartIdAt, {Arg("ObjectId"), Arg("Index")})
      .Method(27, "PartProperty", &Card::PartProperty, {Arg("ObjectId"), Arg("PartId"), Arg("Property")});
  return table;
}

void Card::Reset() { opened_.reset(); }

std::int16_t Card::Open(const std::string& project, const std::string& card) {
  opened_.reset();
  opened_ = OpenDesign(services_, project, card, kSource);
  return 1;
}

const CardDesign& Card::Design() const {
  if (!opened_) Fail(E_UNEXPECTED, "No card design is open");
  return opened_->design;
}

const CardObject& Card::Object(std::int16_t id) const {
  const CardObject* object = Design().FindObject(ObjectIdValue(id));
  if (object == nullptr) Fail(E_INVALIDARG, "The card design has no object " + std::to_string(ObjectIdValue(id)));
  return *object;
}

std::int16_t Card::ObjectCount() const { return static_cast<std::int16_t>(Design().objects.size()); }

std::int16_t Card::ObjectIdAt(std::int16_t index) const {
  const auto& objects = Design().objects;
  if (index < 0 || static_cast<std::size_t>(index) >= objects.size()) {
    Fail(DISP_E_BADINDEX, "Object index " + std::to_string(index) + " is outside 0 to " +
                              std::to_string(static_cast<long>(objects.size()) - 1));
  }
  return IdResult(objects[static_cast<std::size_t>(index)].id);
}

std::int16_t Card::ObjectIdByName(const std::string& name) const {
  const std::string wanted = AnsiFromUtf8(name);
  for (const CardObject& object : Design().objects) {
    if (EqualsNoCase(AnsiFromUtf8(object.name), wanted)) return IdResult(object.id);
  }
  Fail(E_INVALIDARG, "The card design has no object named \"" + name + "\"");
}

Variant Card::ObjectProperty(std::int16_t id, std::int16_t property) const {
  const CardObject& object = Object(id);
  switch (property) {
    case kLeftEdge: return Variant(static_cast<float>(object.rect.left));
    case kTopEdge: return Variant(static_cast<float>(object.rect.top));
    case kRightEdge: return Variant(static_cast<float>(object.rect.right));
    case kBottomEdge: return Variant(static_cast<float>(object.rect.bottom));
    case kSide: return Variant(static_cast<std::int16_t>(object.side));
    case kObjectType: return Variant(static_cast<std::int16_t>(object.type));
    // Only a fixed bitmap has a file; for any other object the value is empty, not a text.
    case kBitmapName: return object.type == kFixedBitmap && !object.bitmap.empty() ? Variant(object.bitmap) : Variant();
    case kObjectName: return Variant(object.name);
    default: Fail(E_INVALIDARG, "Objects have no property " + std::to_string(property));
  }
}

std::int16_t Card::PartCount(std::int16_t id) const { return static_cast<std::int16_t>(Object(id).parts.size()); }

std::int16_t Card::PartIdAt(std::int16_t id, std::int16_t index) const {
  const auto& parts = Object(id).parts;
  if (index < 0 || static_cast<std::size_t>(index) >= parts.size()) {
    Fail(DISP_E_BADINDEX, "Object " + std::to_string(ObjectIdValue(id)) + " has no part at index " + std::to_string(index));
  }
  return IdResult(parts[static_cast<std::size_t>(index)].id);
}

Variant Card::PartProperty(std::int16_t id, std::int16_t part, std::int16_t property) const {
  const CardObject& object = Object(id);
  const ObjectPart* found = object.FindPart(ObjectIdValue(part));
  if (found == nullptr) {
    Fail(E_INVALIDARG, "Object " + std::to_string(object.id) + " has no part " + std::to_string(ObjectIdValue(part)));
  }
  if (property != kPartName) Fail(E_INVALIDARG, "Parts have no property " + std::to_string(property));
  return Variant(found->name);
}

Variant Card::CardInfo(std::int16_t item, std::int16_t) const {
  const CardDesign& design = Design();
  switch (item) {
    case kCardWidth: return Variant(static_cast<std::int32_t>(design.width));
    case kCardHeight: return Variant(static_cast<std::int32_t>(design.height));
    case kCardObjectCount: return Variant(static_cast<std::int32_t>(design.objects.size()));
    case kCardHasBack: return Variant::Boolean(design.back);
    default: Fail(E_INVALIDARG, "There is no card information item " + std::to_string(item));
  }
}

}  // namespace lumbra::carvix
