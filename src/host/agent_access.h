#pragma once
// Who may use the browser agent: the origins an administrator allowed (kept in the registry,
// with or without the grant for classes that are not safe for scripting), handshakes that
// name the loopback interface as their Host, and which classes count as safe for scripting.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/registry.h"

namespace lumbra {

inline constexpr std::string_view kBridgeKey = "Software\\Korvel\\Lumbra\\Bridge";
inline constexpr std::string_view kOriginsKey = "Software\\Korvel\\Lumbra\\Bridge\\Origins";
// Beside each origin's grant: the folders its pages may reach besides the workstation's own
// (one multi-string value per origin, host paths).
inline constexpr std::string_view kOriginFilesKey = "Software\\Korvel\\Lumbra\\Bridge\\Files";
inline constexpr std::uint16_t kDefaultAgentPort = 47333;

// "http[s]://host[:port]" with scheme and host in lower case and no trailing "/", as browsers
// send it; nullopt when the text is no such origin.
std::optional<std::string> NormalizeOrigin(std::string_view text);

struct OriginGrant {
  std::string origin;
  bool unsafe = false;  // may also create classes that are not safe for scripting
  std::vector<std::filesystem::path> folders;  // host folders its pages may reach (PagePaths)
};

// The grant of an origin, or nullopt when it is not on the list.
std::optional<OriginGrant> LookUpOrigin(const Registry& registry, std::string_view origin);
std::vector<OriginGrant> ListOrigins(const Registry& registry);
// Sets the whole grant: the class grant and the folders replace what the origin had.
void AllowOrigin(Registry& registry, const OriginGrant& grant);
// False when the origin was not on the list. Its folders go with it.
bool DenyOrigin(Registry& registry, std::string_view origin);

// The port under HKLM "Software\Korvel\Lumbra\Bridge" value "Port", or the default.
std::uint16_t ConfiguredAgentPort(const Registry& registry);

// Whether a Host header names this machine's loopback interface (127.0.0.1, [::1] or
// localhost) with the agent's port. Anything else may be a DNS-rebinding page.
bool IsLoopbackHost(std::string_view host, std::uint16_t port);

// Whether a class (ProgID or "{clsid}") is registered in the category "Controls that are
// safely scriptable".
bool IsSafeForScripting(const Registry& registry, std::string_view class_name);

}  // namespace lumbra
