#include "pipe_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <thread>

namespace lumbra::testing {

bool EndsWithoutWaitingOn(const std::filesystem::path& pipe, const std::function<void()>& operation,
                          std::chrono::milliseconds bound) {
  std::exception_ptr failure;
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread worker([&] {
    try {
      operation();
    } catch (...) {
      failure = std::current_exception();
    }
    done.set_value();
  });
  const bool in_time = ended.wait_for(bound) == std::future_status::ready;
  if (!in_time) {
    // A writer released this way writes into a pipe without reader: an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    for (int attempt = 0; ended.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++attempt) {
      if (attempt == 100) {
        // Stuck somewhere else: the thread cannot be joined, and the program must not hang.
        std::fprintf(stderr, "operation still blocked after its pipe %s was opened\n", pipe.c_str());
        std::abort();
      }
      const int other_end = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (other_end >= 0) ::close(other_end);
    }
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return in_time;
}

}  // namespace lumbra::testing
