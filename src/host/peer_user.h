#pragma once
// Which user owns the other end of a loopback TCP connection. The kernel keeps the owner of
// every socket; its socket diagnostics (sock_diag) find the peer's endpoint by its address
// and port, without a list of every connection on the machine.
#include <sys/types.h>

#include <string>
#include <variant>

namespace lumbra {

// The uid that owns the endpoint connected to `connection` (an accepted TCP socket on this
// machine), or why it cannot be learnt. Bounded: the kernel is asked once and answers at once,
// or within a second.
std::variant<uid_t, std::string> PeerUid(int connection);

}  // namespace lumbra
