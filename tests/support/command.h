#pragma once
// Shell commands and files, as the end-to-end tests use them: every command runs under a time
// bound, so a program that hangs fails its test instead of holding the whole run.
#include <chrono>
#include <filesystem>
#include <string>

namespace lumbra::testing {

// What RunCommand returns for a command still running at its bound (it and every process it
// started in its group are then killed).
inline constexpr int kRanPastBound = -2;

// The "[DDE]" section of a kx.ini for tests that start the production application: under
// AddressSanitizer on a busy machine it may take many seconds to register its service.
inline constexpr char kSlowStart[] = "[DDE]\r\nKXStartWait=60000\r\n";

// Runs `command` with /bin/sh in a process group of its own and waits at most `bound`. Its exit
// status; -1 when a signal ended it; kRanPastBound when it was still running.
int RunCommand(const std::string& command, std::chrono::seconds bound = std::chrono::seconds(120));

// The whole of a file, "" when it cannot be read.
std::string ReadAll(const std::filesystem::path& path);

// Ends the production applications a run left behind (the owners of the window table's windows
// below `run_dir`), and waits for each, with a bound, so that their folders can go.
void EndLeftoverApplications(const std::filesystem::path& run_dir);

}  // namespace lumbra::testing
