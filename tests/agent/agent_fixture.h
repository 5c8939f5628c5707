#pragma once
// A temporary workstation root with the test module and Tamsel registered, for the agent's
// tests. LumbraTest.Control.1 is registered as safe for scripting, LumbraTest.Sample.1 and
// Tamsel.DownSize are not.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/automation/component_module.h"
#include "sample_object.h"
#include "temp_services.h"

namespace lumbra::testing {

class AgentFixture : public ::testing::Test {
 protected:
  AgentFixture() {
    for (const char* path : {SAMPLE_MODULE_PATH, TAMSEL_MODULE_PATH}) Register(path);
  }
  ~AgentFixture() override {
    for (void* module : modules_) dlclose(module);
  }

  // S_OK once no object of the test module is alive.
  HResult SampleObjectsGone() const {
    return reinterpret_cast<DllCanUnloadNowFn>(dlsym(modules_.front(), "DllCanUnloadNow"))();
  }

  // Registers a component module in the temporary root; it stays loaded while the fixture lives.
  void Register(const char* path) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(dlerror());
    auto register_server = reinterpret_cast<DllRegisterServerFn>(dlsym(module, "DllRegisterServer"));
    if (register_server == nullptr || register_server() != S_OK) throw std::runtime_error("registration failed");
    modules_.push_back(module);
  }

  TempServices temp;
  std::vector<void*> modules_;
};

}  // namespace lumbra::testing
