#pragma once
// Basic credentials that a server has accepted, kept for the life of the process, as the
// platform's internet library keeps them: a later request for the same user to the same
// server sends them at once instead of waiting for the 401 challenge, which halves the round
// trips of an authenticated page. The first request to a server always negotiates, so a
// server that uses another scheme is never sent Basic credentials unasked.
#include <string>

namespace lumbra {

struct ServerAddress;

// What one exchange did with Basic credentials.
struct BasicAttempt {
  bool sent_at_once = false;  // in: send Basic credentials with the first request
  bool refused = false;       // out: the server answered 401 to credentials sent at once
  bool accepted = false;      // out: the server offered only Basic and took the credentials
};

namespace basic_credentials {

// Whether `server` has accepted Basic credentials for exactly this user and password.
bool Accepted(const ServerAddress& server, const std::string& user, const std::string& password);
// The server took these credentials after offering Basic as its only scheme.
void Remember(const ServerAddress& server, const std::string& user, const std::string& password);
// The server refused credentials it took before (a changed password, or another scheme now).
void Forget(const ServerAddress& server, const std::string& user);

}  // namespace basic_credentials
}  // namespace lumbra
