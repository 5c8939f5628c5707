#pragma once
// `lumbra register MODULE` and `lumbra unregister MODULE`: load a component module and call
// its DllRegisterServer or DllUnregisterServer, as the platform's registration tool does.
#include <filesystem>
#include <iosfwd>
#include <string>

namespace lumbra {

enum class RegistrationAction { Register, Unregister };

// Exit codes as the platform's tool: 0 done, 3 the module failed to load, 4 the entry point
// is missing, 5 the call failed (its status code is shown).
int RunModuleRegistration(RegistrationAction action, const std::string& module, std::ostream& out,
                          std::ostream& err);

// The component modules that belong to the running `lumbra`: <prefix>/lib/lumbra beside
// <prefix>/bin/lumbra. An installation puts them there; a build links its modules there.
std::filesystem::path ModulesFolderOfThisProgram();

// `register --all`: every module (*.so) in the folder, in name order. Each one reports as
// above; the result is 0 when all succeeded, else the first failure's code, and 3 when the
// folder holds no module.
int RunModuleRegistrationForAll(RegistrationAction action, const std::filesystem::path& folder,
                                std::ostream& out, std::ostream& err);

// A new workstation root gets, on its first use, every module in the folder registered, as
// `register --all` would: what is installed works without a command. A folder without modules
// (a copied program, a build that made none yet) registers nothing; failures are told on err.
void RegisterModulesInNewRoot(const std::filesystem::path& folder, std::ostream& err);

}  // namespace lumbra
