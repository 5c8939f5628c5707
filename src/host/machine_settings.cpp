#include "host/machine_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumbra {
namespace {

namespace fs = std::filesystem;

// Far more than a workstation's list; a file this large is a mistake, not settings.
constexpr std::uintmax_t kMostBytes = 1 << 20;

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Words split at blanks; a word in double quotes may hold blanks (a folder's name).
std::vector<std::string> Words(std::string_view line, std::size_t number) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < line.size();) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
    } else if (line[at] == '"') {
      const std::size_t end = line.find('"', at + 1);
      if (end == std::string_view::npos) {
        throw MachineSettingsError("line " + std::to_string(number) + ": a quote is not closed");
      }
      words.emplace_back(line.substr(at + 1, end - at - 1));
      at = end + 1;
    } else {
      const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
      words.emplace_back(line.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

OriginGrant ParseAllow(const std::vector<std::string>& words, std::size_t number) {
  const std::string where = "line " + std::to_string(number) + ": ";
  if (words.size() < 2) throw MachineSettingsError(where + "allow names an origin: allow https://host[:port]");
  const std::optional<std::string> origin = NormalizeOrigin(words[1]);
  if (!origin) throw MachineSettingsError(where + "\"" + words[1] + "\" is no origin (https://host or https://host:port)");
  OriginGrant grant{*origin, false, {}};
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "unsafe") {
      grant.unsafe = true;
    } else if (words[i] == "files" && i + 1 < words.size()) {
      const fs::path folder(words[++i]);
      if (!folder.is_absolute()) throw MachineSettingsError(where + "files takes an absolute folder, not \"" + words[i] + "\"");
      grant.folders.push_back(folder.lexically_normal());
    } else {
      throw MachineSettingsError(where + "allow takes ORIGIN [unsafe] [files FOLDER]..., not \"" + words[i] + "\"");
    }
  }
  return grant;
}

std::string Quoted(const std::string& word) {
  return word.find_first_of(" \t") == std::string::npos ? word : "\"" + word + "\"";
}

bool IsInside(const fs::path& folder, const fs::path& limit) {
  const fs::path relative = folder.lexically_normal().lexically_relative(limit.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

// The origin a line allows, or "" when it is no allow line.
std::string OriginOfLine(std::string_view line) {
  try {
    const std::vector<std::string> words = Words(Trimmed(line), 0);
    if (words.size() >= 2 && words[0] == "allow") return NormalizeOrigin(words[1]).value_or("");
  } catch (const MachineSettingsError&) {
    // not a line of ours to change
  }
  return "";
}

}  // namespace

fs::path MachineSettingsFile() {
  const char* folder = std::getenv("LUMBRA_ETC");
  return fs::path(folder && *folder ? folder : "/etc/lumbra") / "agent.conf";
}

MachineSettings ParseMachineSettings(std::string_view text) {
  MachineSettings settings;
  std::size_t number = 0;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = Trimmed(text.substr(at, end - at));
    at = end + 1;
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string> words = Words(line, number);
    const std::string where = "line " + std::to_string(number) + ": ";
    if (words[0] == "allow") {
      OriginGrant grant = ParseAllow(words, number);
      const bool twice = std::any_of(settings.origins.begin(), settings.origins.end(),
                                     [&](const OriginGrant& other) { return other.origin == grant.origin; });
      if (twice) throw MachineSettingsError(where + grant.origin + " is allowed on an earlier line already");
      settings.origins.push_back(std::move(grant));
    } else if (words[0] == "port" && words.size() == 2) {
      const std::string& value = words[1];
      const bool digits = !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
      const long port = digits ? std::stol(value) : 0;
      if (port < 1 || port > 65535) throw MachineSettingsError(where + "port takes a number from 1 to 65535, not \"" + value + "\"");
      settings.port = static_cast<std::uint16_t>(port);
    } else if (words[0] == "operators-may-allow" && words.size() == 2 && (words[1] == "yes" || words[1] == "no")) {
      settings.operators_may_allow = words[1] == "yes";
    } else {
      throw MachineSettingsError(where + "\"" + std::string(line) +
                                 "\" is none of: port N, operators-may-allow yes|no, allow ORIGIN [unsafe] [files FOLDER]...");
    }
  }
  return settings;
}

std::optional<MachineSettings> ReadMachineSettings(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (error || !fs::is_regular_file(status)) throw MachineSettingsError(file.string() + " is no readable file");
  // Whoever may change the file chooses the sites every operator's agent serves.
  for (const fs::path& part : {file, file.parent_path()}) {
    struct stat info {};
    if (::stat(part.c_str(), &info) != 0) throw MachineSettingsError(part.string() + " cannot be read");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (info.st_uid != 0 && info.st_uid != ::geteuid())) {
      throw MachineSettingsError(part.string() + " may be changed by other users than root: make it root's, writable by root only");
    }
  }
  std::ifstream stream(file, std::ios::binary);
  std::string text(kMostBytes + 1, '\0');
  stream.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (stream.bad() || (!stream && !stream.eof())) throw MachineSettingsError(file.string() + " cannot be read");
  text.resize(static_cast<std::size_t>(stream.gcount()));
  if (text.size() > kMostBytes) throw MachineSettingsError(file.string() + " holds more than 1 MiB: no settings are that long");
  try {
    return ParseMachineSettings(text);
  } catch (const MachineSettingsError& fault) {
    throw MachineSettingsError(file.string() + ", " + fault.what());
  }
}

std::string AllowLine(const OriginGrant& grant) {
  std::string line = "allow " + grant.origin + (grant.unsafe ? " unsafe" : "");
  for (const fs::path& folder : grant.folders) line += " files " + Quoted(folder.string());
  return line;
}

std::string WithOriginLine(std::string_view text, std::string_view origin, const std::optional<OriginGrant>& grant) {
  std::string result;
  bool placed = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (OriginOfLine(line) == origin) {
      if (grant && !placed) result += AllowLine(*grant) + "\n";
      placed = true;
      continue;
    }
    result += std::string(line) + "\n";
  }
  if (grant && !placed) result += AllowLine(*grant) + "\n";
  return result;
}

std::optional<SourcedGrant> EffectiveGrant(const Registry& registry, const MachineSettings* machine,
                                           std::string_view origin) {
  if (machine) {
    const std::optional<std::string> normal = NormalizeOrigin(origin);
    for (const OriginGrant& grant : machine->origins) {
      if (normal && grant.origin == *normal) return SourcedGrant{grant, GrantSource::Machine};
    }
    if (!machine->operators_may_allow) return std::nullopt;
  }
  std::optional<OriginGrant> own = LookUpOrigin(registry, origin);
  if (!own) return std::nullopt;
  return SourcedGrant{std::move(*own), GrantSource::Operator};
}

std::string Widening(const OriginGrant& grant, const OriginGrant& limit) {
  if (grant.unsafe && !limit.unsafe) return "classes not safe for scripting";
  for (const fs::path& folder : grant.folders) {
    const bool within = std::any_of(limit.folders.begin(), limit.folders.end(),
                                    [&](const fs::path& allowed) { return IsInside(folder, allowed); });
    if (!within) return "the folder " + folder.string();
  }
  return "";
}

}  // namespace lumbra
