/*
 * Implements the setup command. The words are parsed into a SetupRequest, and every --files folder
 * is checked before anything is written. Then workstation defaults, print-control numbers, the
 * CUPS server and the site's CA file are written to the registry, and the origin is granted. The
 * command reports each value it set and the print path the workstation will use. Finally it checks
 * that the site host resolves locally; that check, like an unreadable CA file, lowers the exit
 * status without undoing what was written.
 */
#include "host/setup_command.h"

#include <netdb.h>

#include <filesystem>
#include <optional>
#include <ostream>

#include "host/agent_access.h"
#include "host/page_paths.h"
#include "host/workstation_defaults.h"
#include "platform/automation/creation.h"
#include "platform/http/http_client.h"
#include "printserver/outside_classes.h"
#include "printctl/control_settings.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;

// Printed for --help, and also after every parse error, where it follows the problem on err.
constexpr const char* kSetupUsage =
    "Usage:\n"
    "  lumbra setup ORIGIN [--cups SERVER] [--site HOST] [--site-ca FILE] [--files DIR]...\n"
    "      Prepares this workstation for the office's card-issuance page at ORIGIN\n"
    "      (https://host[:port]) in the workstation root, and tells what it set:\n"
    "      - pages of ORIGIN may use the components, with the classes that are not safe\n"
    "        for scripting (logging in and saving the record need Quorra.DataSave), as\n"
    "        lumbra agent allow ORIGIN --unsafe does; each --files DIR adds a folder its\n"
    "        pages may reach;\n"
    "      - the card-design folders (Projects, IniFiles), when they are not set;\n"
    "      - the print control follows each card until it is printed, at most 30 seconds\n"
    "        (CardCompletionStatusOn, CardCompletionTimeOut), when that is not set;\n"
    "      - --cups SERVER: the CUPS server the print server prints through (a host,\n"
    "        host:port or a socket path); CUPS_SERVER in the agent's environment wins;\n"
    "      - --site-ca FILE: the PEM file of the CA that issued the site's certificate;\n"
    "      - checks that the site's host resolves on this workstation: the components\n"
    "        connect to it themselves, not through the browser. The host is ORIGIN's,\n"
    "        or --site HOST when the page names another one.\n"
    "      Running it again brings the workstation to the same state.\n"
    "      Exit status: 0 ready; 1 set up, but the site's host does not resolve here or\n"
    "      the CA file cannot be read, or (nothing changed) a --files folder cannot be\n"
    "      granted; 2 usage (nothing changed).\n"
    "      The agent then serves the page: lumbra agent (lumbra agent --help).\n";

constexpr std::uint32_t kCardCompletionSeconds = 30;

struct SetupRequest {
  OriginGrant grant;
  std::string site_host;
  std::optional<std::string> cups;
  std::optional<fs::path> site_ca;
  // Parse only gathers the folders; they become grant entries in RunSetupCommand.
  std::vector<std::string> folders;  // as given; checked against the root when it is open
};

// The host of "scheme://host[:port]", without brackets around an IPv6 address.
std::string HostOf(const std::string& origin) {
  std::string rest = origin.substr(origin.find("://") + 3);
  if (rest.starts_with("[")) return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

std::optional<SetupRequest> Parse(const std::vector<std::string>& words, std::string& problem) {
  if (words.empty()) {
    problem = "setup needs the ORIGIN of the office's page";
    return std::nullopt;
  }
  const std::optional<std::string> origin = NormalizeOrigin(words[0]);
  if (!origin) {
    problem = "\"" + words[0] + "\" is no origin; an origin reads https://host or https://host:port";
    return std::nullopt;
  }
  SetupRequest request;
  request.grant = OriginGrant{*origin, true, {}};
  // The origin's host is the default; a later --site replaces it.
  request.site_host = HostOf(*origin);
  // After the origin, options come as option/value pairs. A repeated --cups, --site or --site-ca
  // keeps its last value, while --files accumulates.
  for (std::size_t i = 1; i < words.size(); i += 2) {
    const std::string& option = words[i];
    if (option != "--cups" && option != "--site" && option != "--site-ca" && option != "--files") {
      problem = "unknown option " + option;
      return std::nullopt;
    }
    if (i + 1 >= words.size() || words[i + 1].empty()) {
      problem = option + " needs a value";
      return std::nullopt;
    }
    const std::string& value = words[i + 1];
    if (option == "--cups") request.cups = value;
    if (option == "--site") request.site_host = value;
    // Made absolute at parse time, so the path stored in the registry does not depend on the
    // folder the agent later runs in.
    if (option == "--site-ca") request.site_ca = fs::absolute(value);
    if (option == "--files") request.folders.push_back(value);
  }
  return request;
}

void SetNumberUnlessSet(Registry& registry, std::string_view name, std::uint32_t value,
                        std::vector<std::string>& written) {
  // Any existing value, whatever its type, is left as it is. Only values actually written are
  // added to `written` and reported.
  if (registry.ReadValue(Hive::LocalMachine, kControlSettingsKey, name)) return;
  registry.SetValue(Hive::LocalMachine, kControlSettingsKey, name, RegValue::Number(value));
  written.push_back("HKLM\\" + std::string(kControlSettingsKey) + " " + std::string(name) + " = " +
                    std::to_string(value));
}

// Whether the host resolves here, or why not.
std::optional<std::string> ResolveProblem(const std::string& host) {
  addrinfo hints{};
  // The socket type limits the results to one entry per address. No family is set, so either an
  // IPv4 or an IPv6 address is enough.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // Freed whenever getaddrinfo filled it, before status decides the result.
  if (found != nullptr) freeaddrinfo(found);
  if (status == 0) return std::nullopt;
  return std::string(gai_strerror(status));
}

}  // namespace

bool IsSetupHelpRequest(const std::vector<std::string>& words) {
  // Only the first word is checked, so "ORIGIN --help" is parsed as an unknown option instead.
  return !words.empty() && (words[0] == "--help" || words[0] == "-h");
}

void PrintSetupUsage(std::ostream& out) { out << kSetupUsage; }

std::optional<std::string> CheckSetupWords(const std::vector<std::string>& words) {
  std::string problem;
  // Runs the same Parse as RunSetupCommand but writes nothing, so the words can be rejected before
  // any change is made.
  if (!Parse(words, problem)) return problem;
  return std::nullopt;
}

int RunSetupCommand(const std::vector<std::string>& words, Services& services, std::ostream& out,
                    std::ostream& err) {
  std::string problem;
  std::optional<SetupRequest> request = Parse(words, problem);
  if (!request) {
    err << "lumbra setup: " << problem << "\n\n" << kSetupUsage;
    return 2;
  }
  // All folders are checked before the first registry write. A runtime_error from GrantableFolder
  // therefore exits with status 1 and nothing changed, as the usage text promises.
  for (const std::string& folder : request->folders) {
    try {
      request->grant.folders.push_back(GrantableFolder(services.files, services.root, folder));
    } catch (const std::runtime_error& refusal) {
      err << "lumbra setup: " << refusal.what() << "; nothing is changed\n";
      return 1;
    }
  }

  std::vector<std::string> written = WriteWorkstationDefaults(services);
  SetNumberUnlessSet(services.registry, "CardCompletionStatusOn", 1, written);
  SetNumberUnlessSet(services.registry, "CardCompletionTimeOut", kCardCompletionSeconds, written);
  // Unlike the print-control numbers, a given --cups always overwrites the stored server.
  if (request->cups) {
    services.registry.SetValue(Hive::LocalMachine, outside::kPrintServerSettingsKey, outside::kCupsServerValue,
                               RegValue::Text(*request->cups));
    written.push_back("HKLM\\" + std::string(outside::kPrintServerSettingsKey) + " " +
                      std::string(outside::kCupsServerValue) + " = " + *request->cups);
  }
  int status = 0;
  // A missing or irregular CA file is reported and status becomes 1, but the run continues. The
  // error_code overload keeps is_regular_file from throwing.
  if (request->site_ca) {
    std::error_code error;
    if (!fs::is_regular_file(*request->site_ca, error)) {
      err << "lumbra setup: the site's CA file " << request->site_ca->string() << " is no file it can read\n";
      status = 1;
    } else {
      services.registry.SetValue(Hive::LocalMachine, HttpSettings::kRegistryKey, HttpSettings::kSiteCaFileValue,
                                 RegValue::Text(request->site_ca->string()));
      written.push_back("HKLM\\" + std::string(HttpSettings::kRegistryKey) + " " +
                        std::string(HttpSettings::kSiteCaFileValue) + " = " + request->site_ca->string());
    }
  }
  // The origin is granted even when the CA file was refused, with the folders checked above.
  AllowOrigin(services.registry, request->grant);

  out << "workstation root: " << services.root.root.string() << "\n"
      << "allowed " << request->grant.origin << " with the classes not safe for scripting (Quorra.DataSave)\n";
  for (const fs::path& folder : request->grant.folders) out << "  its pages may also reach " << folder.string() << "\n";
  for (const std::string& line : written) out << "set " << line << "\n";
  if (const auto projects = services.registry.ReadValue(Hive::LocalMachine, outside::kCarvixDirectoriesKey,
                                                        outside::kProjectsValue)) {
    out << "card designs are kept in " << projects->AsText() << "\n";
  }
  // When no data-input class is registered, cards print through the card-production application,
  // and the CUPS remark would not apply.
  if (!IsClassRegistered(services.registry, outside::kDataInput.prog_id, kInprocServer)) {
    out << "no print server is registered (the lumbra-print package installs one): cards print through the "
           "card-production application\n";
  } else if (!request->cups && !services.registry.ReadValue(Hive::LocalMachine, outside::kPrintServerSettingsKey,
                                                           outside::kCupsServerValue)) {
    out << "the print server prints through the CUPS server of the agent's environment (CUPS_SERVER, else "
           "this machine's; --cups SERVER names another)\n";
  }
  // Checked last, so a host that does not resolve sets status 1 while every setting above stays
  // written.
  if (const std::optional<std::string> unresolved = ResolveProblem(request->site_host)) {
    err << "lumbra setup: the site's host " << request->site_host << " does not resolve on this workstation ("
        << *unresolved << "); the components connect to it themselves, so the name must resolve here too "
        << "(in DNS or /etc/hosts), not only in the browser\n";
    status = 1;
  } else {
    out << "the site's host " << request->site_host << " resolves on this workstation\n";
  }
  return status;
}

}  // namespace lumbra
