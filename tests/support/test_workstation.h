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

  TempRoot root;
  FileSystem files{root.Path()};
  Registry registry{root.Path() / "registry"};
  VirtualClock clock;
  ScriptedUi ui;
  Services services{RootLayout{root.Path()}, files, registry, clock, ui};
};

}  // namespace lumbra::testing
