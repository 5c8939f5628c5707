#include "production/launcher.h"

#include <algorithm>
#include <cstdint>

#include "platform/base/ini.h"
#include "platform/base/page_folders.h"
#include "platform/base/services.h"
#include "platform/base/win_path.h"

namespace lumbra {
namespace {

constexpr char kDefaultLogin[] = "ZIDEZ";
// Values are read into buffers of 128 characters.
constexpr std::size_t kValueBuffer = 129;

// "kx.ini" when KX.INI is in the system folder, else "kxx.ini" when that is, else "". The
// launcher looks there itself: the current folder is the page's, and stays where it is.
std::string InstalledIni(Services& services, const std::string& system_folder) {
  const ScopedWorkstationSettings settings;
  if (services.files.Exists(win_path::Join(system_folder, "KX.INI"))) return "kx.ini";
  if (services.files.Exists(win_path::Join(system_folder, "KXX.INI"))) return "kxx.ini";
  return "";
}

// Leading decimal digits, clamped to the largest 32-bit value; none give 0.
std::uint32_t LeadingNumber(const std::string& text) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), UINT32_MAX);
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

LaunchCommand BuildLaunchCommand(Services& services, const std::string& system_folder, std::string& user_name,
                                 std::string& password) {
  std::string ini = InstalledIni(services, system_folder);
  if (ini.empty()) return {};
  if (user_name.empty()) user_name = kDefaultLogin;
  if (password.empty()) password = kDefaultLogin;
  IniReader reader(services.files, system_folder);
  LaunchCommand launch;
  std::string start_wait = reader.ReadString("DDE", "KXStartWait", "", kValueBuffer, ini);
  if (!start_wait.empty()) launch.start_wait_ms = LeadingNumber(start_wait);
  std::string executable = "KXX.exe";
  if (ini == "kx.ini") {
    launch.production_data_folder = reader.ReadString("SYSTEM", "KxpePath", "", kValueBuffer, ini);
    if (!launch.production_data_folder.empty()) {
      launch.command_line = launch.production_data_folder + "\\KXPE.exe";
      return launch;
    }
    executable = "KX.exe";
  }
  launch.production_data_folder = reader.ReadString("SYSTEM", "KXDataPath", "", kValueBuffer, ini);
  if (launch.production_data_folder.empty()) {
    launch.data_folder_problem = system_folder + ini + " names no data folder of the production application (" +
                                 (ini == "kx.ini" ? "KxpePath and KXDataPath are" : "KXDataPath is") +
                                 " missing or empty in [SYSTEM])";
  }
  launch.command_line =
      launch.production_data_folder + "\\" + executable + " -I -N" + user_name + " -P" + password + " -S";
  return launch;
}

std::string CommandLineForDisplay(const std::string& command_line) {
  const std::size_t password = command_line.find(" -P");
  if (password == std::string::npos) return command_line;
  const std::size_t end = command_line.rfind(" -S");
  const std::size_t start = password + 3;
  return command_line.substr(0, start) + "*****" +
         (end == std::string::npos || end < start ? "" : command_line.substr(end));
}

std::uint32_t ReadLinkTimeout(Services& services, const std::string& system_folder) {
  std::string ini = InstalledIni(services, system_folder);
  if (ini.empty()) return 15000;
  std::string text = IniReader(services.files, system_folder).ReadString("DDE", "KXServerDDETimeout", "", kValueBuffer, ini);
  if (text.empty()) return 15000;
  // A value past the largest limit stays at the largest.
  return LeadingNumber(text);
}

}  // namespace lumbra
