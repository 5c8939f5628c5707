#include "preview.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

#include "platform/automation/com_error.h"
#include "card_picture_file.h"
#include "platform/base/text.h"
#include "platform/process/window_table.h"
#include "platform/ui/user_interface.h"
#include "printserver/outside_classes.h"

namespace lumbra::carvix {
namespace {

const char* SideName(int side) { return side == 0 ? "front" : "back"; }

// The members both previews share, at the same identifiers.
template <class C>
DispatchTableBuilder<C> FillingMembers(const char* interface_name) {
  DispatchTableBuilder<C> table = DispatchTable::For<C>(interface_name);
  table.Method(3, "Clear", &Preview::Clear)
      .Method(4, "Open", &Preview::Open, {Arg("Project"), Arg("CardDesign")})
      .Method(5, "SetText", &Preview::SetText, {Arg("ObjectId"), Arg("Value")})
      .Method(10, "SetImage", &Preview::SetImage,
              {Arg("ObjectId"), PathArg("Path"), Arg("Reserved", Variant(std::int16_t{0}))});
  return table;
}

}  // namespace

Preview::Preview(Services& services, std::string source) : services_(services), source_(std::move(source)) {}

Preview::~Preview() {
  WindowTable windows(services_.root.RunDir() / "windows");
  for (const ShownSide& side : sides_) {
    if (!side.window.empty()) windows.Destroy(side.window);
    std::error_code ignored;
    if (!side.picture.empty()) std::filesystem::remove(side.picture, ignored);
  }
}

void Preview::Clear() { values_ = CardValues{}; }

void Preview::Open(const std::string& project, const std::string& card) {
  opened_ = OpenDesign(services_, project, card, source_);
  values_ = CardValues{};
}

const CardObject& Preview::Object(std::int16_t id, bool (*kind)(int), const char* what) const {
  if (!opened_) throw ComError(E_UNEXPECTED, "No card design is open", source_);
  const CardObject* object = opened_->design.FindObject(static_cast<std::uint16_t>(id));
  if (object == nullptr || !kind(object->type)) {
    throw ComError(E_INVALIDARG,
                   "The card design has no " + std::string(what) + " " + std::to_string(static_cast<std::uint16_t>(id)),
                   source_);
  }
  return *object;
}

void Preview::SetText(std::int16_t id, const Variant& value) {
  values_.texts[Object(id, IsTextKind, "text field").id] = value.ToText();
}

void Preview::SetImage(std::int16_t id, const std::string& path, std::int16_t) {
  const CardObject& object = Object(id, IsImageKind, "image field");
  // Read now, through the file layer, and kept: the picture is the file the page named now.
  std::string problem;
  std::optional<std::string> bytes = ReadPicture(services_.files, AnsiFromUtf8(path), problem);
  if (bytes) problem = ImageProblem(*bytes).value_or("");
  if (!problem.empty()) throw ComError(E_INVALIDARG, "The picture " + path + " " + problem, source_);
  values_.images[object.id] = std::move(*bytes);
}

void Preview::ShowSide(std::int16_t side, std::int32_t) {
  if (!opened_) throw ComError(E_UNEXPECTED, "No card design is open", source_);
  if (side != 0 && !(side == 1 && opened_->design.back)) {
    throw ComError(E_INVALIDARG, "The card has no side " + std::to_string(side), source_);
  }
  ShownSide& shown = sides_[static_cast<std::size_t>(side)];
  if (shown.picture.empty()) {
    // One file per object and side, so two previews never draw over each other's picture.
    static std::atomic<unsigned> serial{0};
    const std::filesystem::path folder = services_.root.RunDir() / "carvix";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    shown.picture = folder / ("preview-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + "-" +
                              SideName(side) + ".png");
  }
  try {
    RenderSidePng(RenderInput{opened_->design, values_, BitmapsOf(services_, opened_->project_folder)}, side,
                  shown.picture);
  } catch (const RenderError& error) {
    throw ComError(E_FAIL, error.what(), source_);
  }
  const std::string title = std::string("Preview: ") + SideName(side);
  if (shown.window.empty()) {
    const auto window = WindowTable(services_.root.RunDir() / "windows").Create(title);
    if (!window) throw ComError(E_FAIL, "The preview window \"" + title + "\" could not be opened", source_);
    shown.window = window->id;
  }
  services_.ui.ShowPicture(PictureRequest{title, shown.picture});
}

void Preview::HideSide(std::int16_t side) {
  if (side != 0 && side != 1) throw ComError(E_INVALIDARG, "The card has no side " + std::to_string(side), source_);
  ShownSide& shown = sides_[static_cast<std::size_t>(side)];
  if (shown.window.empty()) return;
  WindowTable(services_.root.RunDir() / "windows").Destroy(shown.window);
  shown.window.clear();
}

PreviewA::PreviewA(Services& services) : Preview(services, std::string(outside::kPreviewA.prog_id)) {}

const DispatchTable& PreviewA::Dispatch() const {
  static const DispatchTable table = FillingMembers<PreviewA>("PreviewA")
      .Method(6, "Hide", &Preview::HideSide, {Arg("Side")})
      .Method(13, "Show", &Preview::ShowSide, {Arg("Side"), Arg("Owner", Variant(std::int32_t{0}))});
  return table;
}

PreviewB::PreviewB(Services& services) : Preview(services, std::string(outside::kPreviewB.prog_id)) {}

const DispatchTable& PreviewB::Dispatch() const {
  static const DispatchTable table = FillingMembers<PreviewB>("PreviewB")
      .Method(7, "Show", &PreviewB::ShowSideShortOwner, {Arg("Side"), Arg("Owner", Variant(std::int16_t{0}))});
  return table;
}

}  // namespace lumbra::carvix
