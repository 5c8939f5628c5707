#pragma once
// Options and error texts for the TCP listeners we open (lumbra-site, the browser agent).
#include <string>

namespace lumbra {

// SO_REUSEADDR only: a restarted server may bind while old connections linger in TIME_WAIT.
// Never SO_REUSEPORT, which lets a second process bind the same port and silently take part of
// its connections. Call it on the socket before bind().
void SetListenSocketOptions(int socket_fd);

// Why `address`:`port` cannot be listened on, found by trying it with the options above:
// "port N is in use" when another socket holds it, otherwise a text naming the address and the
// system's reason. "" when it can be had now.
std::string ListenFailureText(const std::string& address, int port);

}  // namespace lumbra
