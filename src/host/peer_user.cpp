/*
 * Finds the uid that owns the far end of a TCP connection on this machine, using the kernel's
 * sock_diag netlink interface. PeerUid reads the connection's two addresses, and FillRequest
 * builds an inet_diag request whose source is the peer and whose destination is the local end. One
 * datagram is then sent and one reply read. The first error or socket record in that reply decides
 * the result, and failures come back as text in the variant.
 */
#include "host/peer_user.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumbra {
namespace {

std::string Failure(const std::string& what, int error_number) { return what + ": " + std::strerror(error_number); }

// Closes the netlink socket on every return path of PeerUid. Copying is deleted so the descriptor
// is closed exactly once.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

void SetEnds(inet_diag_sockid& id, in_port_t from_port, const void* from, in_port_t to_port, const void* to,
             std::size_t address_size) {
  // address_size is 4 for IPv4 and 16 for IPv6. For IPv4, only the first 4 bytes of each address
  // field are written; the rest stay zero from the value-initialised request.
  id.idiag_sport = from_port;
  id.idiag_dport = to_port;
  std::memcpy(id.idiag_src, from, address_size);
  std::memcpy(id.idiag_dst, to, address_size);
}

// The request names the peer's socket from its own side: its address and port first.
bool FillRequest(const sockaddr_storage& peer, const sockaddr_storage& local, inet_diag_req_v2& request) {
  request.sdiag_family = static_cast<__u8>(peer.ss_family);
  request.sdiag_protocol = IPPROTO_TCP;
  // ~0U sets every state bit, so the peer's socket is matched whatever TCP state it is in.
  request.idiag_states = ~0U;
  // NOCOOKIE in both words names the socket by its two endpoints alone.
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // Both ends must share one family. A mixed pair falls through to false, which PeerUid reports as
  // not TCP/IP.
  if (peer.ss_family == AF_INET && local.ss_family == AF_INET) {
    const auto& from = reinterpret_cast<const sockaddr_in&>(peer);
    const auto& to = reinterpret_cast<const sockaddr_in&>(local);
    SetEnds(request.id, from.sin_port, &from.sin_addr, to.sin_port, &to.sin_addr, sizeof from.sin_addr);
    return true;
  }
  if (peer.ss_family == AF_INET6 && local.ss_family == AF_INET6) {
    const auto& from = reinterpret_cast<const sockaddr_in6&>(peer);
    const auto& to = reinterpret_cast<const sockaddr_in6&>(local);
    SetEnds(request.id, from.sin6_port, &from.sin6_addr, to.sin6_port, &to.sin6_addr, sizeof from.sin6_addr);
    return true;
  }
  return false;
}

}  // namespace

std::variant<uid_t, std::string> PeerUid(int connection) {
  sockaddr_storage peer{};
  sockaddr_storage local{};
  socklen_t peer_length = sizeof peer;
  socklen_t local_length = sizeof local;
  if (getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
      getsockname(connection, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
    return Failure("the connection's addresses cannot be read", errno);
  }
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  // NLM_F_REQUEST without NLM_F_DUMP asks for one exact socket instead of a listing of all of
  // them. The length covers the header plus the request.
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  if (!FillRequest(peer, local, message.request)) return std::string("the connection is not over TCP/IP");

  const Descriptor diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.Get() < 0) return Failure("the kernel's socket diagnostics cannot be opened", errno);
  // A one-second bound on both send and receive keeps a silent kernel from blocking the caller.
  const timeval bound{1, 0};
  setsockopt(diag.Get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(diag.Get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(diag.Get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return Failure("the kernel's socket diagnostics cannot be asked", errno);
  }
  // The buffer is aligned for nlmsghdr so the headers can be read in place.
  alignas(nlmsghdr) char answer[8192];
  const ssize_t received = recv(diag.Get(), answer, sizeof answer, 0);
  if (received < 0) return Failure("the kernel's socket diagnostics did not answer", errno);
  int length = static_cast<int>(received);
  // NLMSG_OK and NLMSG_NEXT step through each netlink message in the one datagram, shrinking
  // length as they go.
  for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, length); header = NLMSG_NEXT(header, length)) {
    if (header->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
      // nlmsgerr carries a negative errno, so it is negated before being passed to strerror.
      return Failure("the kernel's socket diagnostics do not know the peer's endpoint", -error->error);
    }
    // The length check ensures the record is long enough to hold idiag_uid before it is read.
    if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      return static_cast<uid_t>(static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid);
    }
  }
  return std::string("the kernel's socket diagnostics gave no answer about the peer's endpoint");
}

}  // namespace lumbra
