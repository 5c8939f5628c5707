#pragma once
// Finding the production application's installation through "kx.ini" or "kxx.ini" in the
// system folder: the command line that starts it with a login, and the channel time limit.
// Both make the system folder the process's current folder, as the controls rely on.
#include <cstdint>
#include <string>

namespace lumbra {

struct Services;

// One connect wait: by default an application just launched gets one attempt to register its
// service, and the caller's reconnect a second.
inline constexpr std::uint32_t kDefaultStartWaitMs = 500;

struct LaunchCommand {
  std::string command_line;            // "" when neither ini file exists
  std::string production_data_folder;  // the application's data folder as the ini names it
  // Why production_data_folder is "" although an ini was found, naming the file and the key:
  // every cache path below the folder would otherwise lead to the drive's root instead.
  std::string data_folder_problem;
  // "KXStartWait" of section "DDE": how long the launcher keeps trying to reach an application
  // it has just started, while that program runs. A busy workstation may need seconds.
  std::uint32_t start_wait_ms = kDefaultStartWaitMs;
};

// Empty user_name or password become "ZIDEZ" (the caller's properties keep that value) when
// an ini file is found.
LaunchCommand BuildLaunchCommand(Services& services, const std::string& system_folder, std::string& user_name,
                                 std::string& password);

// The command line as an operator may see it: the password after "-P" is masked.
std::string CommandLineForDisplay(const std::string& command_line);

// "KXServerDDETimeout" of section "DDE" in kx.ini, else kxx.ini: its leading digits; 15000
// when no file or an empty value.
std::uint32_t ReadLinkTimeout(Services& services, const std::string& system_folder);

}  // namespace lumbra
