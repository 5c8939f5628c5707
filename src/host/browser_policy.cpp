#include "host/browser_policy.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

namespace lumbra {
namespace {

namespace fs = std::filesystem;

// The first Firefox known to take the LocalNetworkAccess policy.
constexpr int kFirefoxWithLocalNetworkPolicy = 153;

// "https://host:port" -> "host".
std::string HostOf(const std::string& origin) {
  std::string host = origin.substr(origin.find("://") + 3);
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) host.resize(colon);
  return host;
}

BrowserPolicy ChromiumBased(std::string_view browser, fs::path folder, const std::vector<std::string>& origins) {
  // Both names: the loopback one is what current versions read, the older one what the
  // versions before it read; each ignores the name it does not know.
  const nlohmann::json policy = {{"LoopbackNetworkAllowedForUrls", origins},
                                 {"LocalNetworkAccessAllowedForUrls", origins}};
  return {std::string(browser), folder / "lumbra-agent.json", policy.dump(2) + "\n",
          "Check it in the browser at chrome://policy (\"Reload policies\" reads it at once)."};
}

BrowserPolicy Firefox(const std::vector<std::string>& origins, std::optional<int> version) {
  const fs::path folder = fs::exists("/usr/lib/firefox-esr") ? "/etc/firefox-esr/policies" : "/etc/firefox/policies";
  BrowserPolicy policy{"firefox", folder / "policies.json", "", ""};
  nlohmann::json settings = nlohmann::json::object();
  if (version && *version < kFirefoxWithLocalNetworkPolicy) {
    policy.note = "Firefox " + std::to_string(*version) + " has no local-network setting in its policies (the " +
                  "LocalNetworkAccess policy came with Firefox " + std::to_string(kFirefoxWithLocalNetworkPolicy) +
                  "), so this file carries none; about:policies lists the policies this Firefox knows.";
  } else {
    std::vector<std::string> hosts;
    for (const std::string& origin : origins) {
      std::string host = HostOf(origin);
      if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(std::move(host));
    }
    settings["LocalNetworkAccess"] = {{"SkipDomains", hosts}};
    policy.note = "Firefox takes site names here, not origins: every port and scheme of these hosts is let through. "
                  "--install adds this to a policies.json there, keeping its other policies. Check it at about:policies.";
  }
  policy.text = nlohmann::json{{"policies", settings}}.dump(2) + "\n";
  return policy;
}

}  // namespace

const std::vector<std::string_view>& PolicyBrowsers() {
  static const std::vector<std::string_view> browsers = {"chromium", "chrome", "edge", "firefox"};
  return browsers;
}

std::optional<BrowserPolicy> MakeBrowserPolicy(std::string_view browser, const std::vector<std::string>& origins,
                                               std::optional<int> firefox_version) {
  if (browser == "chromium") return ChromiumBased(browser, "/etc/chromium/policies/managed", origins);
  if (browser == "chrome") return ChromiumBased(browser, "/etc/opt/chrome/policies/managed", origins);
  if (browser == "edge") return ChromiumBased(browser, "/etc/opt/edge/policies/managed", origins);
  if (browser == "firefox") return Firefox(origins, firefox_version);
  return std::nullopt;
}

std::optional<int> InstalledFirefoxVersion(const fs::path& program_folder) {
  std::ifstream ini(program_folder / "application.ini");
  for (std::string line; std::getline(ini, line);) {
    if (!line.starts_with("Version=")) continue;
    const std::string digits = line.substr(8, line.find('.') == std::string::npos ? std::string::npos : line.find('.') - 8);
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoi(digits);
  }
  return std::nullopt;
}

}  // namespace lumbra
