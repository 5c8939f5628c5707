#include "platform/http/basic_credentials.h"

#include <map>
#include <mutex>
#include <tuple>

#include "platform/http/http_client.h"

namespace lumbra::basic_credentials {
namespace {

// Scheme (TLS or not), host, port and user; the value is the accepted password.
using Key = std::tuple<bool, std::string, int, std::string>;

std::mutex mutex;
std::map<Key, std::string>& Table() {
  static std::map<Key, std::string> table;
  return table;
}

Key KeyOf(const ServerAddress& server, const std::string& user) {
  return {server.Secure(), server.host, server.port, user};
}

}  // namespace

bool Accepted(const ServerAddress& server, const std::string& user, const std::string& password) {
  std::lock_guard lock(mutex);
  const auto found = Table().find(KeyOf(server, user));
  return found != Table().end() && found->second == password;
}

void Remember(const ServerAddress& server, const std::string& user, const std::string& password) {
  std::lock_guard lock(mutex);
  Table()[KeyOf(server, user)] = password;
}

void Forget(const ServerAddress& server, const std::string& user) {
  std::lock_guard lock(mutex);
  Table().erase(KeyOf(server, user));
}

}  // namespace lumbra::basic_credentials
