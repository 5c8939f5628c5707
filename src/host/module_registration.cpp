#include "host/module_registration.h"

#include <dlfcn.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <vector>

#include "platform/automation/component_module.h"
#include "platform/automation/hresult.h"
#include "platform/automation/registration.h"

namespace lumbra {

int RunModuleRegistration(RegistrationAction action, const std::string& module, std::ostream& out,
                          std::ostream& err) {
  const char* entry = action == RegistrationAction::Register ? "DllRegisterServer" : "DllUnregisterServer";
  // An absolute path, so that the registered server is found from any folder, and so that
  // dlopen does not search the library path for a bare name.
  const std::string path = std::filesystem::absolute(module).lexically_normal().string();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    err << "The module \"" << module << "\" failed to load.\n" << (reason ? reason : "") << "\n";
    return 3;
  }
  auto function = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, entry));
  if (function == nullptr) {
    err << "The module \"" << module << "\" was loaded but the entry-point " << entry
        << " was not found.\n";
    dlclose(handle);
    return 4;
  }
  const HResult status = function();
  dlclose(handle);
  if (Failed(status)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(status));
    err << "The module \"" << module << "\" was loaded but the call to " << entry
        << " failed with error code " << code << ".\n" << StandardText(status) << "\n";
    // The code alone does not say which file stopped it, such as a damaged hive.
    if (const std::string reason = LastRegistrationFailure(); !reason.empty()) err << reason << "\n";
    return 5;
  }
  out << entry << " in " << module << " succeeded.\n";
  return 0;
}

std::filesystem::path ModulesFolderOfThisProgram() {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  return program.parent_path().parent_path() / "lib" / "lumbra";
}

namespace {

std::vector<std::filesystem::path> ModulesIn(const std::filesystem::path& folder, std::error_code& error) {
  std::vector<std::filesystem::path> modules;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".so") modules.push_back(entry.path());
  }
  return modules;
}

}  // namespace

int RunModuleRegistrationForAll(RegistrationAction action, const std::filesystem::path& folder,
                                std::ostream& out, std::ostream& err) {
  std::error_code error;
  std::vector<std::filesystem::path> modules = ModulesIn(folder, error);
  if (modules.empty()) {
    err << "No component modules in " << folder.string()
        << (error ? " (" + error.message() + ")" : std::string()) << ".\n";
    return 3;
  }
  std::sort(modules.begin(), modules.end());
  int result = 0;
  for (const std::filesystem::path& module : modules) {
    // A build links its modules into the folder: register the file itself, as a module
    // registered by its own path would be.
    std::error_code unresolved;
    const std::filesystem::path file = std::filesystem::canonical(module, unresolved);
    const int status = RunModuleRegistration(action, (unresolved ? module : file).string(), out, err);
    if (result == 0) result = status;
  }
  return result;
}

void RegisterModulesInNewRoot(const std::filesystem::path& folder, std::ostream& err) {
  std::error_code error;
  if (ModulesIn(folder, error).empty()) return;
  std::ostringstream done;
  std::ostringstream problems;
  if (RunModuleRegistrationForAll(RegistrationAction::Register, folder, done, problems) != 0) {
    err << "lumbra: registering the modules in " << folder.string() << " in this new workstation root:\n"
        << problems.str();
  }
}

}  // namespace lumbra
