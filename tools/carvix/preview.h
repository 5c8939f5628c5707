#pragma once
// The card preview: a design filled with a record's values, each side shown as a picture
// through the UI port while a window titled "Preview: front" or "Preview: back" stands in
// the window table. PreviewA and PreviewB take the same filling calls and differ in how a
// side is shown: A takes a 32-bit owner window and can hide a side again; B takes the owner's
// low 16 bits and its sides stay until the object is released.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "card_renderer.h"
#include "design_folder.h"
#include "platform/automation/dispatch.h"

namespace lumbra::carvix {

class Preview : public DispatchObject {
 public:
  ~Preview() override;
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;

  void Clear();
  void Open(const std::string& project, const std::string& card);
  void SetText(std::int16_t id, const Variant& value);
  // A JPEG or PNG file (Windows-style path); one that cannot serve is refused.
  void SetImage(std::int16_t id, const std::string& path, std::int16_t reserved);
  void ShowSide(std::int16_t side, std::int32_t owner);
  void HideSide(std::int16_t side);

 protected:
  Preview(Services& services, std::string source);

 private:
  const CardObject& Object(std::int16_t id, bool (*kind)(int), const char* what) const;

  struct ShownSide {
    std::string window;  // the window table's entry, "" while hidden
    std::filesystem::path picture;
  };

  Services& services_;
  std::string source_;
  std::optional<OpenedDesign> opened_;
  CardValues values_;
  std::array<ShownSide, 2> sides_;
};

class PreviewA final : public Preview {
 public:
  explicit PreviewA(Services& services);
  const DispatchTable& Dispatch() const override;
};

class PreviewB final : public Preview {
 public:
  explicit PreviewB(Services& services);
  const DispatchTable& Dispatch() const override;
  void ShowSideShortOwner(std::int16_t side, std::int16_t owner) { ShowSide(side, owner); }
};

}  // namespace lumbra::carvix
