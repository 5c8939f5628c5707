// kestrix-sim: a stand-in for the card-production application, so that both controls can be run
// and tested without it. See docs/kestrix-sim.md.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "application.h"
#include "platform/base/code_page.h"
#include "platform/base/registry.h"
#include "platform/base/root.h"
#include "settings.h"

namespace {

constexpr char kUsage[] =
    "usage: kestrix-sim [--data DIR] [-I] [-N<user>] [-P<password>] [-S]\n"
    "Serves the \"Kestrix\" command channel until it is sent [DESTROYKX] or is terminated.\n"
    "Without --data, the data folder is the folder of the executable as it was started (the\n"
    "folder of a KX.exe, KXX.exe or KXPE.exe link there), so the command line that the\n"
    "controls build works.\n";

std::atomic<bool> stop_requested{false};

void RequestStop(int) { stop_requested = true; }

// The folder of the executable as it was started: through a KX.exe link, the link's folder
// (argv[0] names it); by its bare name, the PATH folder it was found in, not the current one.
std::filesystem::path ProgramFolder(const char* argv0) {
  if (std::strchr(argv0, '/') != nullptr) return std::filesystem::absolute(argv0).parent_path();
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data_folder = ProgramFolder(argv[0]);
  std::string user;
  std::string password;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data_folder = std::filesystem::absolute(argv[++i]);
    } else if (arg.rfind("-N", 0) == 0) {
      user = arg.substr(2);
    } else if (arg.rfind("-P", 0) == 0) {
      password = arg.substr(2);
    } else if (arg == "-I" || arg == "-S") {
      // Interactive-off and silent-start switches of the real application: nothing to do here.
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "kestrix-sim: unknown argument \"%s\"\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (!std::filesystem::is_directory(data_folder)) {
    std::fprintf(stderr, "kestrix-sim: the data folder %s does not exist\n", data_folder.c_str());
    return 2;
  }
  if (!std::filesystem::is_directory(data_folder / "links") && !std::filesystem::is_directory(data_folder / "cards")) {
    // Started by its own name, the data folder is where the program is installed: nothing to print.
    std::fprintf(stderr,
                 "kestrix-sim: warning: the data folder %s holds no links or cards folder; start the program "
                 "through a KX.exe link in the data folder, or give --data DIR\n",
                 data_folder.c_str());
  }
  lumbra::kestrix::Settings settings = lumbra::kestrix::LoadSettings(data_folder);
  if ((!settings.user.empty() && user != settings.user) || (!settings.password.empty() && password != settings.password)) {
    std::fprintf(stderr, "kestrix-sim: login refused for user \"%s\"\n", user.c_str());
    return 3;
  }

  try {
    lumbra::RootLayout root = lumbra::RootLayout::FromEnvironment();
    root.EnsureCreated();
    // The cards' text comes in the workstation's code page, as the controls keep it.
    lumbra::InstallConfiguredCodePage(lumbra::Registry(root.RegistryDir()));
    root.CheckSpelledInCodePage();
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A parent that blocked these (one that waits for them with sigwait) must not make us
    // deaf to them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);

    std::this_thread::sleep_for(std::chrono::milliseconds(settings.start_delay_ms));
    lumbra::kestrix::Application application(root, data_folder, settings, user);
    std::string error;
    if (!application.Start(error)) {
      std::fprintf(stderr, "kestrix-sim: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(stderr, "kestrix-sim: serving Kestrix/Production for %s, data in %s\n",
                 user.empty() ? "(no login)" : user.c_str(), data_folder.c_str());
    application.Run(stop_requested);
    application.Stop();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "kestrix-sim: %s\n", failure.what());
    return 1;
  }
  return 0;
}
