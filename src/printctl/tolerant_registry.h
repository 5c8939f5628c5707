#pragma once
// Registry reads that must not stop the print control: a damaged hive is told to the operator
// once, and every read that meets it gives its default.
#include <string>

#include "platform/base/registry.h"

namespace lumbra {

class UserInterface;

class TolerantRegistry {
 public:
  TolerantRegistry(const Registry& registry, UserInterface& ui, std::string caption);

  // read(registry), or fallback when a hive it reads is damaged.
  template <typename Value, typename Reader>
  Value Read(Reader read, Value fallback) {
    try {
      return read(registry_);
    } catch (const RegistryError& error) {
      Warn(error.what());
      return fallback;
    }
  }

 private:
  void Warn(const std::string& what);

  const Registry& registry_;
  UserInterface& ui_;
  std::string caption_;
  bool warned_ = false;
};

}  // namespace lumbra
