// libcarvix.so: the card-design application's automation classes.
#include "card.h"
#include "platform/automation/component_module.h"
#include "preview.h"
#include "printserver/outside_classes.h"
#include "settings_object.h"

namespace {

lumbra::ComponentClass CarvixClass(const lumbra::outside::ClassIdentity& identity, const char* description,
                                   std::function<lumbra::ObjectRef(lumbra::Services&)> create) {
  lumbra::ComponentClass component;
  component.clsid = std::string(identity.clsid);
  component.prog_id = std::string(identity.prog_id) + ".1";
  component.version_independent_prog_id = std::string(identity.prog_id);
  component.description = description;
  component.type_library = std::string(lumbra::outside::kCarvixTypeLibrary);
  component.type_library_name = "Carvix 1.0 Type Library";
  component.create = std::move(create);
  return component;
}

}  // namespace

LUMBRA_COMPONENT_MODULE(
    CarvixClass(lumbra::outside::kCard, "Carvix Card", &lumbra::Construct<lumbra::carvix::Card>),
    CarvixClass(lumbra::outside::kPreviewA, "Carvix Preview A", &lumbra::Construct<lumbra::carvix::PreviewA>),
    CarvixClass(lumbra::outside::kPreviewB, "Carvix Preview B", &lumbra::Construct<lumbra::carvix::PreviewB>),
    CarvixClass(lumbra::outside::kSettingsObject, "Carvix Settings",
                &lumbra::Construct<lumbra::carvix::SettingsObject>))
