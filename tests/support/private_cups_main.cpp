// lumbra-private-cups: the tests' private CUPS scheduler for a person or a demo script. It
// prints the settings to use, one per line, and runs until SIGINT, SIGTERM or SIGHUP:
//   CUPS_SERVER=/tmp/lumbra-cups-XXXXXX/cups.sock
//   PRINTED=/tmp/lumbra-cups-XXXXXX/printed
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "private_cups.h"

namespace {

constexpr const char* kUsage = "usage: lumbra-private-cups [--help]\n";

constexpr const char* kHelp =
    "Starts a CUPS scheduler of its own, to try the print server without the machine's CUPS:\n"
    "a temporary folder below $TMPDIR (or /tmp) holds its settings, its socket and what it\n"
    "prints. It prints the settings to use, one per line, then runs until SIGINT, SIGTERM or\n"
    "SIGHUP, and removes the folder as it stops:\n"
    "  CUPS_SERVER=/tmp/lumbra-cups-XXXXXX/cups.sock   (export it for the print server)\n"
    "  PRINTED=/tmp/lumbra-cups-XXXXXX/printed         (each printed job as job-ID.pdf)\n"
    "\n"
    "Queues: lumbra-file (the default, keeps what it prints), lumbra-fail (its jobs abort),\n"
    "lumbra-stopped (holds its jobs), lumbra-reject (refuses every job).\n"
    "\n"
    "Exit status: 0 stopped, 1 the scheduler could not start, 2 usage.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    if (help && argc == 2) {
      std::printf("%s\n%s", kUsage, kHelp);
      return 0;
    }
    std::fprintf(stderr, "lumbra-private-cups: %s \"%s\"\n%s", help ? "unexpected argument" : "unknown argument",
                 argv[help ? 2 : 1], kUsage);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  // Blocked before the scheduler starts, so a stop request is never lost: sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    const lumbra::testing::PrivateCups cups;
    std::printf("CUPS_SERVER=%s\nPRINTED=%s\n", cups.Socket().c_str(), cups.Printed().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumbra-private-cups: %s\n", error.what());
    return 1;
  }
  return 0;
}
