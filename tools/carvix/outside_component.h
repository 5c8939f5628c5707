#pragma once
// The registration of one outside automation class (card-design application, print server):
// ProgID "<name>.1" with "<name>" as its version-independent ProgID, whose CLSID subkey is
// what callers test for.
#include <functional>
#include <string>
#include <string_view>

#include "platform/automation/component_module.h"
#include "printserver/outside_classes.h"

namespace lumbra::outside {

inline ComponentClass OutsideComponent(const ClassIdentity& identity, std::string description,
                                       std::string_view type_library, std::string type_library_name,
                                       std::function<ObjectRef(Services&)> create) {
  ComponentClass component;
  component.clsid = std::string(identity.clsid);
  component.prog_id = std::string(identity.prog_id) + ".1";
  component.version_independent_prog_id = std::string(identity.prog_id);
  component.description = std::move(description);
  component.type_library = std::string(type_library);
  component.type_library_name = std::move(type_library_name);
  component.create = std::move(create);
  return component;
}

}  // namespace lumbra::outside
