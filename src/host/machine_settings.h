#pragma once
// The administrator's settings for every operator's agent on this workstation: a text file,
// /etc/lumbra/agent.conf (LUMBRA_ETC names another folder, for tests and trials). Its list of
// origins comes before each operator's own; its lines:
//   port 47333
//   operators-may-allow no
//   allow https://cards.example.com unsafe files /srv/cards/photos
// docs/deploying.md describes them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/agent_access.h"

namespace lumbra {

struct MachineSettings {
  std::optional<std::uint16_t> port;
  bool operators_may_allow = true;  // whether an operator's own `agent allow` adds origins
  std::vector<OriginGrant> origins;
};

class MachineSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// $LUMBRA_ETC/agent.conf, or /etc/lumbra/agent.conf.
std::filesystem::path MachineSettingsFile();

// Throws MachineSettingsError naming the line at fault.
MachineSettings ParseMachineSettings(std::string_view text);
// Nothing when there is no file; throws MachineSettingsError when it cannot be read or parsed.
std::optional<MachineSettings> ReadMachineSettings(const std::filesystem::path& file);

// The file's text with ORIGIN's line set to the grant (or, with nullopt, taken out); every
// other line, comments included, stays as it was.
std::string WithOriginLine(std::string_view text, std::string_view origin, const std::optional<OriginGrant>& grant);

// The line that gives a grant, as the file holds it.
std::string AllowLine(const OriginGrant& grant);

// Where an origin's grant comes from.
enum class GrantSource { Machine, Operator };

struct SourcedGrant {
  OriginGrant grant;
  GrantSource source;
};

// The grant an origin has: the machine-wide one where the file names it, else the operator's
// own where the file lets operators add origins.
std::optional<SourcedGrant> EffectiveGrant(const Registry& registry, const MachineSettings* machine,
                                           std::string_view origin);

// What `grant` would add to `limit`: "" when it stays within it (its folders inside limit's).
std::string Widening(const OriginGrant& grant, const OriginGrant& limit);

}  // namespace lumbra
