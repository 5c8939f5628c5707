#pragma once
// Starting a command line as a new process, the stand-in for the platform's "run this command
// line shown minimised without taking the focus". The line is split at blanks (no quoting);
// its first word is a path of the file layer. The result follows the platform's convention:
// 32 or more is success, below that an error number.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

class FileSystem;

inline constexpr std::uint32_t kLaunchOutOfResources = 0;
inline constexpr std::uint32_t kLaunchFileNotFound = 2;
inline constexpr std::uint32_t kLaunchPathNotFound = 3;
inline constexpr std::uint32_t kLaunchBadFormat = 11;
inline constexpr std::uint32_t kLaunchStarted = 33;

struct LaunchResult {
  std::uint32_t code = kLaunchFileNotFound;
  pid_t pid = 0;  // of the started process, 0 when none
  bool Started() const { return code >= 32; }
};

// How a program is started. Whatever the options, the program inherits nothing of ours but
// standard input, output and error: every other descriptor is closed in the child, its signal
// mask is empty and every signal has its default action. Without this a started program kept
// our listening sockets (a restarted agent found its port taken) and our blocked SIGTERM.
struct SpawnOptions {
  bool search_path = false;        // look the program up in PATH, as a shell would
  bool stdin_from_null = true;     // else standard input is ours
  bool stdout_to_stderr = false;   // its standard output goes where our messages go
  bool own_process_group = false;  // a terminal's signals meant for us pass it by
};

// The one way the product starts a program. 0 and the child's pid, or the errno of the failure.
int SpawnProgram(const std::vector<std::string>& arguments, const SpawnOptions& options, pid_t& pid);

// The started process is reaped when it exits, so none is left as a zombie. Its standard
// input is /dev/null; otherwise it is started by SpawnProgram.
LaunchResult LaunchCommandLine(const FileSystem& files, std::string_view command_line);

// Whether a process exists and has not exited (a zombie counts as exited).
bool ProcessAlive(pid_t pid);

}  // namespace lumbra
