// lumbra-site --root SITE_DIR [--port N] [--bind 127.0.0.1] [--users FILE]
//             [--tls-cert F --tls-key F] [--log FILE] [--faults FILE]
//             [--uploads DIR] [--max-body BYTES] [--web DIR] [--pages DIR]
// Serves until SIGINT or SIGTERM.
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "site/site_server.h"

namespace {

constexpr const char* kUsage =
    "usage: lumbra-site --root SITE_DIR [--port N] [--bind ADDRESS] [--users FILE]\n"
    "                   [--tls-cert FILE --tls-key FILE] [--log FILE] [--faults FILE]\n"
    "                   [--uploads DIR] [--max-body BYTES] [--web DIR] [--pages DIR]\n";

constexpr const char* kHelp =
    "Serves a card-issuance web site (the files of SITE_DIR, the SendData and GetData\n"
    "calls and the login check) until SIGINT or SIGTERM. It prints the port it serves on.\n"
    "\n"
    "  --root SITE_DIR     the site folder (required)\n"
    "  --port N            the port; 0, the default, takes any free port\n"
    "  --bind ADDRESS      the address to listen on (127.0.0.1)\n"
    "  --users FILE        user:password lines; without it the site asks for no login\n"
    "  --tls-cert FILE     with --tls-key, the site speaks TLS\n"
    "  --log FILE          one JSON line per request\n"
    "  --faults FILE       fault rules for tests, read again on every request\n"
    "  --uploads DIR       where received SendData requests are kept (default\n"
    "                      $XDG_STATE_HOME/lumbra-site/uploads); never served\n"
    "  --max-body BYTES    longer request bodies are refused (1073741824)\n"
    "  --web DIR           the page-side client, served at /web/\n"
    "  --pages DIR         the office's own pages, served at / before the site folder\n"
    "  --help              this text\n"
    "\n"
    "Exit status: 0 stopped by a signal, 1 the site could not be served, 2 usage.\n";

std::uint64_t ByteCount(const std::string& option, const std::string& value) {
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  if (error != std::errc() || end != value.data() + value.size() || count == 0) {
    throw std::invalid_argument(option + " wants a count of bytes greater than 0, not \"" + value + "\"");
  }
  return count;
}

int ParsePort(const std::string& value) {
  int port = -1;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, port);
  if (error != std::errc() || stop != end || port < 0 || port > 65535) {
    throw std::invalid_argument("--port takes a number from 0 to 65535 (0: any free port), not \"" + value + "\"");
  }
  return port;
}

lumbra::site::SiteConfig ParseArguments(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) throw std::invalid_argument("unexpected argument " + name);
    options[name] = argv[++i];
  }
  lumbra::site::SiteConfig config;
  for (const auto& [name, value] : options) {
    if (name == "--root") config.root = value;
    else if (name == "--port") config.port = ParsePort(value);
    else if (name == "--bind") config.bind_address = value;
    else if (name == "--users") config.users_file = value;
    else if (name == "--tls-cert") config.tls_cert = value;
    else if (name == "--tls-key") config.tls_key = value;
    else if (name == "--log") config.log_file = value;
    else if (name == "--faults") config.faults_file = value;
    else if (name == "--uploads") config.uploads = value;
    else if (name == "--web") config.web = value;
    else if (name == "--pages") config.pages = value;
    else if (name == "--max-body") config.max_body_bytes = ByteCount(name, value);
    else throw std::invalid_argument("unknown option " + name);
  }
  if (config.root.empty()) throw std::invalid_argument("--root is required");
  if (!std::filesystem::is_directory(config.root)) {
    throw std::invalid_argument("the site folder " + config.root.string() + " does not exist");
  }
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      std::printf("%s\n%s", kUsage, kHelp);
      return 0;
    }
  }
  lumbra::site::SiteConfig config;
  try {
    config = ParseArguments(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumbra-site: %s\n%s", error.what(), kUsage);
    return 2;
  }
  // The server's threads inherit the blocked signals; only this thread takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  try {
    lumbra::site::SiteServer server(config);
    std::printf("lumbra-site: serving %s on %s:%d%s\n", config.root.c_str(), config.bind_address.c_str(),
                server.Port(), config.tls_cert.empty() ? "" : " (TLS)");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.Stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumbra-site: %s\n", error.what());
    return 1;
  }
  return 0;
}
