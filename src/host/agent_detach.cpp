/*
 * Starts the agent as a background process and stops it, using a pid file whose exclusive flock
 * the agent holds for its whole life. Fork locks the pid file, opens the log, makes a pipe and
 * forks. The child starts its own session, sends its output to the log, writes its pid and keeps
 * both the lock and the pipe's write end. The parent reads the pipe until it closes or kStartWait
 * passes, so the child must call Ready or Failed once. StopDetachedAgent signals the pid named in
 * the file and polls the lock until it is free.
 */
#include "host/agent_detach.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

namespace lumbra {
namespace {

namespace fs = std::filesystem;

// A start that the machine is too busy to finish in this time has failed in all but name.
constexpr std::chrono::seconds kStartWait{60};
// StopDetachedAgent checks the lock every 100 ms within this time, so about 300 checks at most.
constexpr std::chrono::seconds kStopWait{30};

// Sole owner of one descriptor: it closes on destruction unless release() has handed the
// descriptor off.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

std::string SystemText(int error) { return std::strerror(error); }

// The pid the file names, 0 when it names none.
pid_t PidIn(int fd) {
  // pread reads from offset 0 without moving the file offset, and the zeroed buffer keeps the text
  // terminated. atol stops at the newline, so "1234\n" gives 1234; an empty or non-numeric file
  // gives 0.
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  return got > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
}

// Whether another process holds the file's lock: the agent runs.
bool HeldByAnother(int fd) {
  // A non-blocking shared lock fails with EWOULDBLOCK only while some other open file description
  // holds the exclusive lock. It is released at once, and any other failure counts as not held.
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace

std::optional<int> DetachedStart::Fork(const fs::path& pid_file, const fs::path& log, std::ostream& out,
                                       std::ostream& err) {
  Descriptor pid_fd(::open(pid_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (pid_fd.get() < 0) {
    err << "lumbra agent: cannot open the pid file " << pid_file.string() << ": " << SystemText(errno) << "\n";
    return 1;
  }
  // flock belongs to the open file description, so the child's inherited copy keeps the lock after
  // the parent's Descriptor closes its copy.
  if (::flock(pid_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    err << "lumbra agent: an agent already runs for this workstation root (pid " << PidIn(pid_fd.get())
        << ", pid file " << pid_file.string() << "); `lumbra agent stop` stops it\n";
    return 1;
  }
  // Appends, so the log keeps the output of earlier starts.
  Descriptor log_fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (log_fd.get() < 0) {
    err << "lumbra agent: cannot open the log " << log.string() << ": " << SystemText(errno) << "\n";
    return 1;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    err << "lumbra agent: cannot make a pipe: " << SystemText(errno) << "\n";
    return 1;
  }
  Descriptor reader(ends[0]);
  Descriptor writer(ends[1]);
  // Without a flush, text still buffered here would be written twice, once by each process after
  // the fork.
  out.flush();
  err.flush();
  const pid_t child = ::fork();
  if (child < 0) {
    err << "lumbra agent: cannot start a process: " << SystemText(errno) << "\n";
    return 1;
  }
  if (child == 0) {
    // The agent: a session of its own, so the terminal's hangup does not reach it; the lock
    // stays held through its inherited descriptor.
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::dup2(log_fd.get(), STDOUT_FILENO);
    ::dup2(log_fd.get(), STDERR_FILENO);
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first means a shorter pid leaves none of the old pid's trailing digits.
    if (::ftruncate(pid_fd.get(), 0) != 0 || ::pwrite(pid_fd.get(), pid.data(), pid.size(), 0) < 0) {
      err << "lumbra agent: cannot write the pid file " << pid_file.string() << ": " << SystemText(errno) << "\n";
    }
    // Released, not closed, so the lock lasts until the agent process itself ends.
    pid_fd.release();
    pipe_ = writer.release();
    return std::nullopt;
  }

  // Only the agent writes: its end closing is the end of what it says.
  writer.reset();
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  for (;;) {
    // The remaining time is recomputed on each pass, so retries and partial reads never stretch
    // past the one deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{reader.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      err << "lumbra agent: the agent (pid " << child << ") did not say within " << kStartWait.count()
          << " s whether it listens; its log is " << log.string() << "\n";
      return 1;
    }
    char chunk[512];
    const ssize_t got = ::read(reader.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 means the child closed the pipe through Tell, or it exited.
    if (got <= 0) break;
    said.append(chunk, static_cast<std::size_t>(got));
  }
  if (said.starts_with("ready ")) {
    out << "lumbra agent: started in the background (pid " << child << "), listening on " << said.substr(6) << "\n"
        << "  log: " << log.string() << "\n  pid file: " << pid_file.string() << "\n"
        << "  `lumbra agent stop` stops it\n";
    return 0;
  }
  // Failed's text is shown as it was sent. An empty message means the child ended without telling
  // anything.
  err << "lumbra agent: " << (said.empty() ? "the agent ended before it listened; its log is " + log.string() : said)
      << "\n";
  return 1;
}

void DetachedStart::Tell(const std::string& message) {
  // Only the first message is sent; after the close, pipe_ is -1 and later calls do nothing.
  if (pipe_ < 0) return;
  // A caller that has gone no longer needs the answer.
  [[maybe_unused]] const ssize_t written = ::write(pipe_, message.data(), message.size());
  ::close(pipe_);
  pipe_ = -1;
}

void DetachedStart::Ready(const std::string& where) { Tell("ready " + where); }

void DetachedStart::Failed(const std::string& why) { Tell(why); }

int StopDetachedAgent(const fs::path& pid_file, std::ostream& out, std::ostream& err) {
  // A missing pid file, or one whose lock is free, means no agent is running.
  Descriptor fd(::open(pid_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 || !HeldByAnother(fd.get())) {
    err << "lumbra agent: no agent runs in the background for this workstation root (pid file "
        << pid_file.string() << ")\n";
    return 1;
  }
  const pid_t pid = PidIn(fd.get());
  if (pid <= 0 || ::kill(pid, SIGTERM) != 0) {
    err << "lumbra agent: cannot stop the agent named in " << pid_file.string() << " (pid " << pid
        << "): " << SystemText(errno) << "\n";
    return 1;
  }
  // The lock goes when the agent has ended: that, not the signal, is the stop.
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  while (HeldByAnother(fd.get())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      err << "lumbra agent: the agent (pid " << pid << ") has not ended " << kStopWait.count()
          << " s after it was asked to stop\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  out << "lumbra agent: stopped the agent (pid " << pid << ")\n";
  return 0;
}

}  // namespace lumbra
