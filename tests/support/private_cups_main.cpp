// lumbra-private-cups: the tests' private CUPS scheduler for a person or a demo script. It
// prints the settings to use, one per line, and runs until SIGINT, SIGTERM or SIGHUP:
//   CUPS_SERVER=/tmp/lumbra-cups-XXXXXX/cups.sock
//   PRINTED=/tmp/lumbra-cups-XXXXXX/printed
#include <signal.h>

#include <cstdio>
#include <exception>

#include "private_cups.h"

int main() {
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
