/*
 * Parses and normalizes web origins, and keeps each origin's grant as registry values in the
 * local-machine hive. A number under the origins key lists the origin, and a nonzero one adds
 * unsafe classes. A multi-string under the files key holds its extra folders. The file also checks
 * a Host header against the loopback names and port, and looks up a class's safe-for-scripting
 * category.
 */
#include "host/agent_access.h"

#include <algorithm>
#include <cctype>

#include "platform/automation/creation.h"
#include "platform/automation/registration.h"
#include "platform/base/text.h"

namespace lumbra {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// One to five digits only, then 1 to 65535: "0" and "65536" fail, and the length check keeps stol
// from a long string.
bool IsPort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  const long value = std::stol(std::string(digits));
  return value > 0 && value <= 65535;
}

// A bracketed host may hold only hex digits, ':' and '.'. Any other host needs one or more
// letters, digits, '-' or '.', so a '/' fails it.
bool IsHostName(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.';
  });
}

// Splits "host[:port]" (the host may be a bracketed IPv6 address).
std::pair<std::string_view, std::string_view> SplitHostPort(std::string_view text) {
  // The last ':' splits off the port unless it lies before the last ']', inside an IPv6 address.
  // "[::1]:8080" gives "[::1]" and "8080", "[::1]" has no port, and "localhost:" gives an empty
  // port.
  const std::size_t bracket = text.rfind(']');
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return {text, {}};
  }
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::vector<std::filesystem::path> GrantedFolders(const Registry& registry, const std::string& origin) {
  std::vector<std::filesystem::path> folders;
  const std::optional<RegValue> value = registry.ReadValue(Hive::LocalMachine, kOriginFilesKey, origin);
  if (!value || value->type != RegType::MultiString) return folders;
  // Pieces end at NUL; empty ones, such as the closing extra NUL, are skipped.
  for (std::size_t at = 0; at < value->bytes.size();) {
    const std::size_t end = std::min(value->bytes.find('\0', at), value->bytes.size());
    if (end > at) folders.emplace_back(Utf8FromAnsi(std::string_view(value->bytes).substr(at, end - at)));
    at = end + 1;
  }
  return folders;
}

}  // namespace

std::optional<std::string> NormalizeOrigin(std::string_view text) {
  if (text.ends_with('/')) text.remove_suffix(1);
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string scheme = Lower(text.substr(0, separator));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view authority = text.substr(separator + 3);
  const auto [host, port] = SplitHostPort(authority);
  if (!IsHostName(host)) return std::nullopt;
  if (host.size() != authority.size() && !IsPort(port)) return std::nullopt;
  return scheme + "://" + Lower(authority);
}

std::optional<OriginGrant> LookUpOrigin(const Registry& registry, std::string_view origin) {
  const std::optional<std::string> normal = NormalizeOrigin(origin);
  if (!normal) return std::nullopt;
  const std::optional<RegValue> value = registry.ReadValue(Hive::LocalMachine, kOriginsKey, *normal);
  if (!value) return std::nullopt;
  // Any stored value lists the origin; only a nonzero number grants unsafe classes.
  return OriginGrant{*normal, value->AsNumber() != 0, GrantedFolders(registry, *normal)};
}

std::vector<OriginGrant> ListOrigins(const Registry& registry) {
  std::vector<OriginGrant> grants;
  for (const auto& [name, value] : registry.Values(Hive::LocalMachine, kOriginsKey)) {
    grants.push_back({name, value.AsNumber() != 0, GrantedFolders(registry, name)});
  }
  return grants;
}

void AllowOrigin(Registry& registry, const OriginGrant& grant) {
  registry.SetValue(Hive::LocalMachine, kOriginsKey, grant.origin, RegValue::Number(grant.unsafe ? 1 : 0));
  // No folders removes the files value rather than storing an empty list. Otherwise each folder
  // ends in NUL and one more NUL closes the list.
  if (grant.folders.empty()) {
    registry.DeleteValue(Hive::LocalMachine, kOriginFilesKey, grant.origin);
    return;
  }
  RegValue folders{RegType::MultiString, {}};
  for (const std::filesystem::path& folder : grant.folders) folders.bytes += AnsiFromUtf8(folder.string()) + '\0';
  folders.bytes += '\0';
  registry.SetValue(Hive::LocalMachine, kOriginFilesKey, grant.origin, folders);
}

bool DenyOrigin(Registry& registry, std::string_view origin) {
  const std::optional<std::string> normal = NormalizeOrigin(origin);
  // Text that does not normalize is used as it stands, so a value stored under such a name can
  // still be removed; only the origins value decides the result.
  const std::string name = normal ? *normal : std::string(origin);
  registry.DeleteValue(Hive::LocalMachine, kOriginFilesKey, name);
  return registry.DeleteValue(Hive::LocalMachine, kOriginsKey, name);
}

std::uint16_t ConfiguredAgentPort(const Registry& registry) {
  const std::optional<RegValue> value = registry.ReadValue(Hive::LocalMachine, kBridgeKey, "Port");
  if (!value) return kDefaultAgentPort;
  // Text is read with atol, which gives 0 for non-numeric text; 0 and anything over 65535 fall
  // back to the default.
  const std::uint32_t port =
      value->type == RegType::Dword ? value->AsNumber() : static_cast<std::uint32_t>(std::atol(value->AsText().c_str()));
  return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : kDefaultAgentPort;
}

bool IsLoopbackHost(std::string_view host_header, std::uint16_t port) {
  const auto [host, host_port] = SplitHostPort(host_header);
  const std::string name = Lower(host);
  if (name != "127.0.0.1" && name != "[::1]" && name != "localhost") return false;
  // Without a port in the header only port 80 matches. "localhost:47333" matches 47333, and IPv6
  // must be the bracketed "[::1]".
  if (host_port.empty()) return port == 80;
  return IsPort(host_port) && std::stol(std::string(host_port)) == port;
}

bool IsSafeForScripting(const Registry& registry, std::string_view class_name) {
  // A "{clsid}" is used as is; otherwise the text is looked up as a ProgID, and none found means
  // not safe.
  std::string clsid = CanonicalGuid(class_name);
  if (clsid.empty()) clsid = ClsidFromProgId(registry, class_name).value_or("");
  if (clsid.empty()) return false;
  return registry.KeyExists(Hive::ClassesRoot,
                            "CLSID\\" + clsid + "\\Implemented Categories\\" + std::string(kCatidSafeForScripting));
}

}  // namespace lumbra
