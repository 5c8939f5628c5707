#include "platform/process/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/files.h"
#include "platform/process/process_stat.h"

extern char** environ;

namespace lumbra {
namespace {

std::vector<std::string> SplitAtBlanks(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) words.emplace_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

std::uint32_t CodeForSpawnError(int error, const std::filesystem::path& program) {
  switch (error) {
    case ENOENT: {
      std::error_code ignored;
      return std::filesystem::is_directory(program.parent_path(), ignored) ? kLaunchFileNotFound : kLaunchPathNotFound;
    }
    case ENOTDIR:
      return kLaunchPathNotFound;
    case ENOEXEC:
    case EACCES:
    case EISDIR:
      return kLaunchBadFormat;
    default:
      return kLaunchOutOfResources;
  }
}

}  // namespace

int SpawnProgram(const std::vector<std::string>& arguments, const SpawnOptions& options, pid_t& pid) {
  if (arguments.empty()) return ENOENT;
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_from_null) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.stdout_to_stderr) posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  // Descriptors that libraries open without close-on-exec (streams, sockets of other
  // libraries) are closed here too, after the redirections above.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Every signal we catch or ignore (SIGPIPE, SIGTERM taken by sigwait) is the default again.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
  const int error = options.search_path ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                                        : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

LaunchResult LaunchCommandLine(const FileSystem& files, std::string_view command_line) {
  std::vector<std::string> words = SplitAtBlanks(command_line);
  if (words.empty()) return {kLaunchFileNotFound, 0};
  std::filesystem::path program = files.HostPath(words[0]);
  std::error_code ignored;
  if (std::filesystem::is_directory(program, ignored)) return {kLaunchBadFormat, 0};
  words[0] = program.string();
  // The child starts in a group of its own, so that a terminal's signals meant for us pass it by.
  SpawnOptions options;
  options.own_process_group = true;
  pid_t pid = 0;
  if (const int error = SpawnProgram(words, options, pid); error != 0) return {CodeForSpawnError(error, program), 0};

  // Reap the child when it ends; nobody else waits for it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {kLaunchStarted, pid};
}

bool ProcessAlive(pid_t pid) {
  auto stat = ReadProcessStat(pid);
  return stat && stat->Running();
}

}  // namespace lumbra
