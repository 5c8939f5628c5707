#pragma once
// ICard: a card design opened for reading. Callers walk its objects by index, read their
// properties by number and the parts of multi-part fields, and ask for the back side.
#include <cstdint>
#include <optional>
#include <string>

#include "design_folder.h"
#include "platform/automation/dispatch.h"

namespace lumbra::carvix {

// Property numbers of ObjectProperty and PartProperty.
enum CardProperty : std::int16_t {
  kLeftEdge = 50,
  kTopEdge = 51,
  kRightEdge = 52,
  kBottomEdge = 53,
  kSide = 54,
  kObjectType = 56,
  kBitmapName = 60,
  kObjectName = 61,
  kPartName = 101,
};

// Items of CardInfo.
enum CardInfoItem : std::int16_t { kCardWidth = 1, kCardHeight = 2, kCardObjectCount = 3, kCardHasBack = 4 };

class Card : public DispatchObject {
 public:
  explicit Card(Services& services);
  const DispatchTable& Dispatch() const override;

  void Reset();
  // 1 when the design was opened; a design that cannot be read is a failure naming the fault.
  std::int16_t Open(const std::string& project, const std::string& card);
  std::int16_t ObjectCount() const;
  std::int16_t ObjectIdAt(std::int16_t index) const;
  std::int16_t ObjectIdByName(const std::string& name) const;
  Variant ObjectProperty(std::int16_t id, std::int16_t property) const;
  std::int16_t PartCount(std::int16_t id) const;
  std::int16_t PartIdAt(std::int16_t id, std::int16_t index) const;
  Variant PartProperty(std::int16_t id, std::int16_t part, std::int16_t property) const;
  // `reserved` is passed as 1 and not used.
  Variant CardInfo(std::int16_t item, std::int16_t reserved) const;

 private:
  const CardDesign& Design() const;
  const CardObject& Object(std::int16_t id) const;

  Services& services_;
  std::optional<OpenedDesign> opened_;
};

}  // namespace lumbra::carvix
