#pragma once
// Two writers and a reader race on one file: what a reader meets while others replace the file.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command.h"

namespace lumbra::testing {

struct RaceOutcome {
  std::string complaint;  // the first thing the reader found wrong, "" when nothing was
  long reads = 0;         // how often the reader looked
  long writes = 0;        // how many writes the writers finished
};

// For `duration`, writers 0 and 1 call write(writer) over and over, and the reader calls check(),
// which returns what is wrong with the file it read ("" when it is whole). The race ends at the
// first complaint. Every write must itself end in a bounded time.
inline RaceOutcome RaceTwoWritersAndAReader(const std::function<void(int writer)>& write,
                                            const std::function<std::string()>& check,
                                            std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  std::atomic<bool> stop{false};
  std::atomic<long> writes{0};
  RaceOutcome outcome;
  const auto writer = [&](int number) {
    while (!stop && std::chrono::steady_clock::now() < end) {
      write(number);
      ++writes;
    }
  };
  std::thread first(writer, 0);
  std::thread second(writer, 1);
  while (std::chrono::steady_clock::now() < end && outcome.complaint.empty()) {
    outcome.complaint = check();
    ++outcome.reads;
  }
  stop = true;
  first.join();
  second.join();
  outcome.writes = writes;
  return outcome;
}

// The reader's check for a file that, once there, is only ever replaced: before the first write
// it may be missing, afterwards a read must meet one of `versions` whole. `what` names the file
// in the complaint ("a picture").
inline std::function<std::string()> WholeVersionCheck(std::filesystem::path target, std::vector<std::string> versions,
                                                      std::string what) {
  return [target = std::move(target), versions = std::move(versions), what = std::move(what)] {
    const bool there = std::filesystem::exists(target);
    const std::string seen = ReadAll(target);
    if (!there) return std::string();  // before the first write
    for (const std::string& version : versions) {
      if (seen == version) return std::string();
    }
    return what + " of " + std::to_string(seen.size()) + " bytes";
  };
}

}  // namespace lumbra::testing
