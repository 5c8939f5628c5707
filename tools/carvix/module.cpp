// libcarvix.so: the card-design application's automation classes.
#include "card.h"
#include "outside_component.h"
#include "preview.h"
#include "settings_object.h"

namespace {

lumbra::ComponentClass CarvixClass(const lumbra::outside::ClassIdentity& identity, const char* description,
                                   std::function<lumbra::ObjectRef(lumbra::Services&)> create) {
  return lumbra::outside::OutsideComponent(identity, description, lumbra::outside::kCarvixTypeLibrary,
                                           "Carvix 1.0 Type Library", std::move(create));
}

}  // namespace

LUMBRA_COMPONENT_MODULE(
    CarvixClass(lumbra::outside::kCard, "Carvix Card", &lumbra::Construct<lumbra::carvix::Card>),
    CarvixClass(lumbra::outside::kPreviewA, "Carvix Preview A", &lumbra::Construct<lumbra::carvix::PreviewA>),
    CarvixClass(lumbra::outside::kPreviewB, "Carvix Preview B", &lumbra::Construct<lumbra::carvix::PreviewB>),
    CarvixClass(lumbra::outside::kSettingsObject, "Carvix Settings",
                &lumbra::Construct<lumbra::carvix::SettingsObject>))
