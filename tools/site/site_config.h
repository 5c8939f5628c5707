#pragma once
// What one lumbra-site instance serves and where it keeps its records.
#include <cstdint>
#include <filesystem>
#include <string>

namespace lumbra::site {

struct SiteConfig {
  std::filesystem::path root;         // the site folder
  // The page-side client (lumbra.js), served at /web/; empty: not served.
  std::filesystem::path web;
  // The office's own pages (such as the issuance workflow), served at / before the site folder's
  // files; empty: none. Like /web/, they are served without a login.
  std::filesystem::path pages;
  std::filesystem::path users_file;   // "user:password" lines; empty: the site is open
  std::filesystem::path log_file;     // one JSON line per request; empty: no log
  std::filesystem::path faults_file;  // fault rules, re-read on every request; empty: none
  // Where received SendData requests are stored; never served, even inside the site folder.
  // Empty: DefaultUploadsFolder().
  std::filesystem::path uploads;
  // A request body longer than this is refused with 413 and not stored.
  std::uint64_t max_body_bytes = std::uint64_t{1} << 30;
  std::string bind_address = "127.0.0.1";
  int port = 0;                       // 0: any free port
  std::filesystem::path tls_cert;     // both set: the site speaks TLS
  std::filesystem::path tls_key;
};

// ${XDG_STATE_HOME:-$HOME/.local/state}/lumbra-site/uploads: the user's own state, outside any
// site folder.
std::filesystem::path DefaultUploadsFolder();

}  // namespace lumbra::site
