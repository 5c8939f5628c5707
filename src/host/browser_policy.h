#pragma once
// The browser's half of letting a site's pages reach the agent: the managed-policy file that
// lets those origins reach the loopback address without a prompt, and where each browser
// reads it on Linux. Writing it is the administrator's decision; nothing here does so on its own.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

struct BrowserPolicy {
  std::string browser;            // as named: chromium, chrome, edge, firefox
  std::filesystem::path file;     // where that browser reads it
  std::string text;               // the file's content
  std::string note;               // what the administrator should know besides, or ""
};

// The browsers named by --browser.
const std::vector<std::string_view>& PolicyBrowsers();

// nullopt when `browser` is none of PolicyBrowsers(). `firefox_version` is the installed
// Firefox's major version where known (it decides whether the file can carry the local-network
// setting).
std::optional<BrowserPolicy> MakeBrowserPolicy(std::string_view browser, const std::vector<std::string>& origins,
                                               std::optional<int> firefox_version);

// The major version of the Firefox installed under `program_folder` (its application.ini), if any.
std::optional<int> InstalledFirefoxVersion(const std::filesystem::path& program_folder);

}  // namespace lumbra
