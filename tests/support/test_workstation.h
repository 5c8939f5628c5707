#pragma once
// A whole workstation for a test: temporary root, its registry and files, a virtual clock and
// a scripted UI, installed as the process's services for the test's life. Also loads and
// registers a component module the way `lumbra register` does.
#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "platform/automation/component_module.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/registry.h"
#include "platform/base/services.h"
#include "platform/ui/scripted_ui.h"
#include "temp_root.h"

namespace lumbra::testing {

struct TestWorkstation {
  TestWorkstation() {
    services.root.EnsureCreated();
    InstallServices(&services);
  }
  ~TestWorkstation() { InstallServices(nullptr); }
  TestWorkstation(const TestWorkstation&) = delete;
  TestWorkstation& operator=(const TestWorkstation&) = delete;

  // Loads the module (it stays loaded, as the platform's loader keeps it) and registers it.
  void Register(const char* module_path) {
    void* module = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(std::string("cannot load ") + module_path + ": " + dlerror());
    const auto register_server = reinterpret_cast<DllRegisterServerFn>(dlsym(module, "DllRegisterServer"));
    if (register_server == nullptr || register_server() != S_OK) {
      throw std::runtime_error(std::string("cannot register ") + module_path);
    }
  }

  // A 1 x 1 PNG below the root, for image fields.
  std::filesystem::path WritePixelPng(const std::filesystem::path& relative) const {
    static constexpr unsigned char kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00,
        0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01,
        0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60,
        0x82};
    return root.Write(relative, std::string_view(reinterpret_cast<const char*>(kPng), sizeof kPng));
  }

  TempRoot root;
  FileSystem files{root.Path()};
  Registry registry{root.Path() / "registry"};
  VirtualClock clock;
  ScriptedUi ui;
  Services services{RootLayout{root.Path()}, files, registry, clock, ui};
};

}  // namespace lumbra::testing
