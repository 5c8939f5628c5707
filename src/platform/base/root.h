#pragma once
// The workstation root: one folder that holds everything a workstation keeps.
//   LUMBRA_ROOT, by default ${XDG_DATA_HOME:-$HOME/.local/share}/lumbra
//   system/    the system folder (kx.ini, the fetched site ini, the event-support inis)
//   registry/  the registry hives
//   run/       runtime state (command-channel sockets, the window table)
//   drive_c/   and the other drive folders
#include <filesystem>
#include <string>
#include <string_view>

namespace lumbra {

struct RootLayout {
  std::filesystem::path root;

  static RootLayout FromEnvironment();

  std::filesystem::path SystemDir() const { return root / "system"; }
  std::filesystem::path RegistryDir() const { return root / "registry"; }
  std::filesystem::path RunDir() const { return root / "run"; }
  // In the registry folder while the first registration of a new root is not complete: the
  // folder is made with it, in one step, so no process meets a new root without it.
  std::filesystem::path FirstRegistrationMarker() const { return RegistryDir() / ".first-registration"; }
  std::filesystem::path DriveDir(char letter) const;

  // The system folder as components use it: host path with a trailing backslash. Throws
  // std::runtime_error when the code page cannot spell the path (see CheckSpelledInCodePage).
  std::string SystemFolder() const;

  // Components name the root's files in the workstation's code page: a root whose path holds
  // a letter that code page lacks is refused (std::runtime_error naming the letter, the code
  // page and the fix) rather than named with a "?" in the letter's place. A host calls it once
  // the code page is installed.
  void CheckSpelledInCodePage() const;

  // Creates the folders above when they are missing, readable by the owner only, then
  // refuses (std::runtime_error, naming the folder and the fix) a root, system/, registry/,
  // run/ or drive folder that another user owns (root excepted) or that group or others may
  // write to.
  void EnsureCreated() const;
  // The same for lumbra's own start: a registry folder it makes is made with the
  // first-registration marker inside, in one step, so the root counts as new until its first
  // registration is complete. (A root others made is no new root of lumbra's.)
  void EnsureCreatedForFirstRegistration() const;
};

// A variable of the process environment as component text (Windows-1252), "" when unset.
// Throws std::runtime_error, naming the variable and the letter, when the code page cannot
// spell its value (a TEMP of /tmp/Łódź under 1252).
std::string GetEnvironment(std::string_view name);
// The same, as the host keeps it (UTF-8), for platform code that hands it to the host unchanged.
std::string GetHostEnvironment(std::string_view name);

}  // namespace lumbra
