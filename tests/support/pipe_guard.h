#pragma once
// For tests of code that must refuse a named pipe instead of waiting on it.
#include <chrono>
#include <filesystem>
#include <functional>

namespace lumbra::testing {

// Runs operation on a thread of its own and tells whether it ended within the bound. When it
// has not, the pipe's other end is opened and closed, which lets a blocked open() go on, so
// the test fails instead of hanging. An exception of the operation is thrown again here.
bool EndsWithoutWaitingOn(const std::filesystem::path& pipe, const std::function<void()>& operation,
                          std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace lumbra::testing
