#include "platform/http/listen_socket.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumbra {

void SetListenSocketOptions(int socket_fd) {
  const int yes = 1;
  ::setsockopt(socket_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::string ListenFailureText(const std::string& address, int port) {
  const std::string where = address + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = ::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found)) {
    return "cannot listen on " + where + ": " + ::gai_strerror(error);
  }
  int error = 0;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    SetListenSocketOptions(fd);
    error = ::bind(fd, entry->ai_addr, entry->ai_addrlen) == 0 && ::listen(fd, 1) == 0 ? 0 : errno;
    ::close(fd);
    if (error == 0) break;
  }
  ::freeaddrinfo(found);
  if (error == 0) return "";
  if (error == EADDRINUSE) return "port " + std::to_string(port) + " is in use";
  return "cannot listen on " + where + ": " + std::strerror(error);
}

}  // namespace lumbra
