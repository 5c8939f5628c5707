/*
 * Runs the agent command line. RunAgentCommand sends a leading word that is not an option to a
 * subcommand and everything else to Serve. Serve reads the machine-wide settings, parses
 * option-value pairs into AgentOptions and may fork into the background through DetachedStart. It
 * then blocks the stop signals, starts AgentServer and waits in sigwait. allow and deny change
 * either the origin list kept through the registry or, with --system, the machine-wide settings
 * file, rewritten through a renamed temporary file. list shows both sources; other subcommands
 * print browser policies, the activity log, or a systemd user unit.
 */
#include "host/agent_command.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "host/activity_log.h"
#include "host/agent_access.h"
#include "host/agent_detach.h"
#include "host/agent_server.h"
#include "host/agent_unit.h"
#include "host/browser_policy.h"
#include "host/machine_settings.h"
#include "host/page_paths.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;

// Printed to standard output on a help request, and after the problem on each usage error.
constexpr const char* kAgentUsage =
    "Usage:\n"
    "  lumbra agent [--port N] [--max-frame BYTES] [--idle SECONDS] [--answer-wait SECONDS]\n"
    "               [--max-batch N] [--max-reply BYTES] [--max-file-read BYTES] [--max-download BYTES]\n"
    "      Serves pages of allowed origins at ws://127.0.0.1:N/lumbra (and [::1]) until\n"
    "      stopped. The port defaults to the machine-wide settings' (below), else to\n"
    "      HKLM\\Software\\Korvel\\Lumbra\\Bridge \"Port\", else 47333;\n"
    "      messages over --max-frame bytes (1048576) are refused; a page that sends nothing\n"
    "      for --idle seconds (600) is closed; a dialog the page does not answer within\n"
    "      --answer-wait seconds (600) ends as Cancel. A batch holds at most --max-batch\n"
    "      requests (1000), and one message to a page at most --max-reply bytes of results\n"
    "      (16777216); a file a page has read whole holds at most --max-file-read bytes\n"
    "      (16777216), a download it has fetched at most --max-download bytes (67108864).\n"
    "      Start and stop are logged, with the time. The print server prints through\n"
    "      $CUPS_SERVER, else the server lumbra setup --cups named, else this machine's CUPS.\n"
    "  lumbra agent [OPTIONS] --detach [--pid-file FILE] [--log FILE]\n"
    "      The same in the background, for a login without a systemd user session: it\n"
    "      returns once the agent listens (exit 0) or has failed to (exit 1). The log\n"
    "      defaults to ROOT/run/agent.log, the pid file to ROOT/run/agent.pid; one\n"
    "      agent runs per pid file.\n"
    "  lumbra agent stop [--pid-file FILE]\n"
    "      Stops the agent started with --detach, and waits until it has ended.\n"
    "  lumbra agent allow [--system] ORIGIN [--unsafe] [--files DIR]...\n"
    "      Lets pages of ORIGIN (https://host[:port]) connect; --unsafe also lets them create\n"
    "      classes that are not safe for scripting, such as Quorra.DataSave. Pages reach the\n"
    "      drive folders and the capture folder (TEMP); each --files DIR adds a folder. The\n"
    "      grant replaces what ORIGIN had. Without --system it is this user's own list, which\n"
    "      adds origins only where the machine-wide settings let operators do so and never\n"
    "      widens a grant they set; --system writes the machine-wide settings (root).\n"
    "  lumbra agent deny [--system] ORIGIN   Takes ORIGIN off the list.\n"
    "  lumbra agent list             Shows each allowed origin and where its grant comes from.\n"
    "  lumbra agent browser-policy [--browser chromium|chrome|edge|firefox] [--install] [ORIGIN]...\n"
    "      Prints the browser's managed-policy file that lets pages of the ORIGINs (default: the\n"
    "      machine-wide list) reach the agent, and tells where that browser reads it;\n"
    "      --install writes it there (root).\n"
    "  lumbra agent log [--origin ORIGIN] [--since TIME]\n"
    "      Prints this user's record of what pages did through the agent: connections,\n"
    "      classes created, files read, written and deleted, cards printed. TIME reads\n"
    "      2026-12-13, 2026-12-13T10:04 or 2026-12-13T10:04:05Z (UTC).\n"
    "  lumbra agent install-service  Installs the systemd user unit lumbra-agent.service.\n"
    "The machine-wide settings are /etc/lumbra/agent.conf ($LUMBRA_ETC/agent.conf when set);\n"
    "every agent reads them at start and at each page's connection (see docs/deploying.md).\n"
    "Without a systemd user session, a desktop login starts the agent through the XDG\n"
    "autostart entry /usr/share/lumbra/lumbra-agent.desktop, once an administrator has\n"
    "copied it to /etc/xdg/autostart.\n";

// Status 2 marks a usage error, apart from the 1 of a failure while running.
int AgentUsage(std::ostream& err, const std::string& problem) {
  err << "lumbra agent: " << problem << "\n\n" << kAgentUsage;
  return 2;
}

// Accepts only plain digits, at most 10, within [low, high]. A sign, a space or an empty value
// fails, and "65536" fails a 1 to 65535 range.
std::optional<long> Number(const std::string& text, long low, long high) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const long value = std::stol(text);
  if (value < low || value > high) return std::nullopt;
  return value;
}

// The machine-wide settings, or nothing with the fault told on `err`.
std::optional<std::optional<MachineSettings>> MachineSettingsOrFault(std::ostream& err) {
  // The outer optional is empty when the settings could not be read and the fault has been told.
  // The inner one is what ReadMachineSettings gave, so callers test both levels.
  try {
    return ReadMachineSettings(MachineSettingsFile());
  } catch (const MachineSettingsError& fault) {
    err << "lumbra agent: the machine-wide settings are wrong: " << fault.what() << "\n";
    return std::nullopt;
  }
}

// Where a detached agent keeps its pid and its log: given, else in the root's run folder.
struct Background {
  bool detach = false;
  fs::path pid_file;
  fs::path log;
};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

int Serve(const std::vector<std::string>& given, Services& services, std::ostream& out, std::ostream& err) {
  // A faulty settings file stops the agent before it listens.
  const auto machine = MachineSettingsOrFault(err);
  if (!machine) return 1;
  AgentOptions options;
  options.machine_settings = MachineSettingsFile();
  options.activity_log = ActivityLogFile(services.root);
  // The settings' port wins when set. Otherwise ConfiguredAgentPort gives the registry's port or
  // its default, and --port below overrides either.
  options.port = *machine && (*machine)->port ? *(*machine)->port : ConfiguredAgentPort(services.registry);
  Background background{false, services.root.RunDir() / "agent.pid", services.root.RunDir() / "agent.log"};
  std::vector<std::string> words;
  // --detach is taken out first, so it may stand anywhere and the remaining words must form
  // option-value pairs.
  for (const std::string& word : given) {
    if (word == "--detach") {
      background.detach = true;
    } else {
      words.push_back(word);
    }
  }
  for (std::size_t i = 0; i < words.size(); i += 2) {
    const std::string& option = words[i];
    // A trailing option without its value is refused here, such as "--port" alone.
    if (i + 1 >= words.size()) return AgentUsage(err, option + " needs a value");
    const std::string& value = words[i + 1];
    if (option == "--pid-file" || option == "--log") {
      // As --detach was removed in the first pass, "--log FILE --detach" is accepted too. The path
      // is made absolute against the current directory at parse time.
      if (!background.detach) return AgentUsage(err, option + " goes with --detach");
      (option == "--pid-file" ? background.pid_file : background.log) = fs::absolute(value);
      continue;
    }
    // A branch leaves number empty when the value is out of its range, and the check after the
    // branches makes that a usage error. For example, "--idle 0" fails the 1 to 604800-second
    // range.
    std::optional<long> number;
    if (option == "--port") {
      number = Number(value, 1, 65535);
      if (number) options.port = static_cast<std::uint16_t>(*number);
    } else if (option == "--max-frame") {
      number = Number(value, 1024, 1L << 30);
      if (number) options.max_frame = static_cast<std::size_t>(*number);
    } else if (option == "--idle") {
      number = Number(value, 1, 7 * 24 * 3600);
      if (number) options.idle = std::chrono::seconds(*number);
    } else if (option == "--answer-wait") {
      number = Number(value, 1, 24 * 3600);
      if (number) options.page.answer_wait = std::chrono::seconds(*number);
    } else if (option == "--max-batch") {
      number = Number(value, 1, 1L << 20);
      if (number) options.page.max_batch = static_cast<std::size_t>(*number);
    } else if (option == "--max-reply") {
      number = Number(value, 4096, 1L << 30);
      if (number) options.page.max_reply = static_cast<std::size_t>(*number);
    } else if (option == "--max-file-read") {
      number = Number(value, 1, 1L << 30);
      if (number) options.page.caller.file_read = static_cast<std::uint64_t>(*number);
    } else if (option == "--max-download") {
      number = Number(value, 1, (1L << 32) - 1);
      if (number) options.page.caller.download = static_cast<std::uint64_t>(*number);
    } else {
      return AgentUsage(err, "unknown option " + option);
    }
    if (!number) return AgentUsage(err, option + " takes a whole number in range, not \"" + value + "\"");
  }

  DetachedStart detached;
  if (background.detach) {
    // When Fork yields a status, this process returns it at once. When it yields none, Serve goes
    // on to run the agent and reports later through Ready or Failed.
    if (const std::optional<int> status = detached.Fork(background.pid_file, background.log, out, err)) return *status;
  }

  // The signals are taken by this thread alone: block them before any other thread starts.
  // A desktop session that ends hangs up on the agent it started: that is a stop too.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  // The mask is set on this thread before AgentServer starts any thread, so those threads inherit
  // it and only sigwait below takes the three signals.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::mutex log_mutex;
  // The server's threads share this callback, so the mutex keeps their lines whole; endl flushes
  // each one.
  const auto log = [&](const std::string& line) {
    std::lock_guard lock(log_mutex);
    err << line << std::endl;
  };
  AgentServer server(options, services, log);
  try {
    server.Start();
  } catch (const AgentError& failure) {
    log(std::string("lumbra agent: ") + failure.what());
    // Failed passes the reason on through DetachedStart before this process exits with 1.
    detached.Failed(failure.what());
    return 1;
  }
  const std::string where = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/lumbra and ws://[::1]:" +
                            std::to_string(server.Port()) + "/lumbra";
  log(AgentEventLine("started (pid " + std::to_string(::getpid()) + ", workstation root " +
                     services.root.root.string() + "), listening on " + where +
                     (background.detach ? "; lumbra agent stop stops it" : "; Ctrl-C stops")));
  // Ready comes only after the start line is logged; sigwait then blocks until SIGINT, SIGTERM or
  // SIGHUP arrives and stores which one.
  detached.Ready(where);
  int signal = 0;
  sigwait(&stop_signals, &signal);
  log(AgentEventLine(std::string("stopping (") + SignalName(signal) + ")"));
  // Stop returns before the "stopped" line, so that line marks the server's end.
  server.Stop();
  log(AgentEventLine("stopped"));
  return 0;
}

// Writes the machine-wide settings whole, through a file beside them renamed over them.
bool WriteMachineSettings(const std::string& text, std::ostream& err) {
  const fs::path file = MachineSettingsFile();
  std::error_code error;
  // create_directories returns true only when it made the folder, so 0755 is set on a new folder
  // and an existing one keeps its mode; its error also skips the write below.
  if (fs::create_directories(file.parent_path(), error)) {
    fs::permissions(file.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec, error);
  }
  // Text goes to a ".new" file beside the settings, made 0644 and renamed over them. A reader sees
  // either the old file or the whole new one, and any failure removes the temporary file.
  const fs::path temporary = file.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc | std::ios::binary);
    if (!error && out && (out << text) && out.flush()) {
      out.close();
      fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                      error);
      if (!error) fs::rename(temporary, file, error);
      if (!error) return true;
    }
  }
  fs::remove(temporary, error);
  err << "lumbra agent: cannot write " << file.string() << (geteuid() != 0 ? " (the machine-wide settings need root)" : "")
      << "\n";
  return false;
}

std::string CurrentSettingsText() {
  // An absent file streams no characters, so the result is empty text and WithOriginLine starts
  // from nothing.
  std::ifstream in(MachineSettingsFile(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int Allow(std::vector<std::string> words, Services& services, std::ostream& out, std::ostream& err) {
  // --system counts only as the first word.
  const bool system = !words.empty() && words[0] == "--system";
  if (system) words.erase(words.begin());
  if (words.empty()) return AgentUsage(err, "allow takes [--system] ORIGIN [--unsafe] [--files DIR]...");
  const std::optional<std::string> origin = NormalizeOrigin(words[0]);
  if (!origin) return AgentUsage(err, "\"" + words[0] + "\" is no origin; an origin reads https://host or https://host:port");
  OriginGrant grant{*origin, false, {}};
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--unsafe") {
      grant.unsafe = true;
    } else if (words[i] == "--files" && i + 1 < words.size()) {
      try {
        grant.folders.push_back(GrantableFolder(services.files, services.root, words[++i]));
      } catch (const std::runtime_error& refusal) {
        err << "lumbra agent: " << refusal.what() << "\n";
        return 1;
      }
    } else {
      return AgentUsage(err, "allow takes [--system] ORIGIN [--unsafe] [--files DIR]..., not " + words[i]);
    }
  }
  // The settings are read on both paths, so a faulty settings file stops --system as well.
  const auto machine = MachineSettingsOrFault(err);
  if (!machine) return 1;
  const std::string settings = MachineSettingsFile().string();
  if (system) {
    // With --system only the settings file changes: WithOriginLine puts in the origin's line with
    // this grant, and the registry list is not touched.
    if (!WriteMachineSettings(WithOriginLine(CurrentSettingsText(), *origin, grant), err)) return 1;
    out << "allowed " << *origin << " for every user of this workstation (" << settings << ")"
        << (grant.unsafe ? ", with classes not safe for scripting" : "") << "\n";
  } else if (*machine) {
    const auto& origins = (*machine)->origins;
    const auto set = std::find_if(origins.begin(), origins.end(), [&](const OriginGrant& g) { return g.origin == *origin; });
    if (set != origins.end()) {
      if (const std::string wider = Widening(grant, *set); !wider.empty()) {
        err << "lumbra agent: the machine-wide settings (" << settings << ") set what " << *origin
            << " may do, and do not give it " << wider << ": ask the administrator to change them\n";
        return 1;
      }
      out << *origin << " is allowed for every user of this workstation already (" << settings << "); nothing changed\n";
      return 0;
    }
    // An origin the settings do not list may be added only when they let operators allow origins.
    if (!(*machine)->operators_may_allow) {
      err << "lumbra agent: the machine-wide settings (" << settings << ") let operators add no origins: ask the "
          << "administrator to allow " << *origin << " there\n";
      return 1;
    }
  }
  // Reached without --system when there are no settings, or when the origin is not machine-wide
  // and operators may allow.
  if (!system) {
    AllowOrigin(services.registry, grant);
    out << "allowed " << *origin << (grant.unsafe ? " (with classes not safe for scripting)" : "") << "\n";
  }
  for (const fs::path& folder : grant.folders) out << "  its pages may also reach " << folder.string() << "\n";
  return 0;
}

int Deny(std::vector<std::string> words, Services& services, std::ostream& out, std::ostream& err) {
  const bool system = !words.empty() && words[0] == "--system";
  if (system) words.erase(words.begin());
  if (words.size() != 1) return AgentUsage(err, "deny takes [--system] ORIGIN");
  // Text that does not normalize is kept as is, both for matching the settings and for the
  // messages.
  const std::string origin = NormalizeOrigin(words[0]).value_or(words[0]);
  if (system) {
    const auto machine = MachineSettingsOrFault(err);
    if (!machine) return 1;
    // Listed only when settings exist and name this origin exactly.
    const bool listed = *machine && std::any_of((*machine)->origins.begin(), (*machine)->origins.end(),
                                                [&](const OriginGrant& g) { return g.origin == origin; });
    if (!listed) {
      err << "lumbra agent: " << origin << " is not in the machine-wide settings (" << MachineSettingsFile().string() << ")\n";
      return 1;
    }
    if (!WriteMachineSettings(WithOriginLine(CurrentSettingsText(), origin, std::nullopt), err)) return 1;
    out << "denied " << origin << " for every user of this workstation\n";
    return 0;
  }
  // The raw word is passed, as DenyOrigin normalizes it itself.
  if (!DenyOrigin(services.registry, words[0])) {
    err << "lumbra agent: " << words[0] << " is not on the list of your own origins (`lumbra agent list` tells where each origin comes from)\n";
    return 1;
  }
  out << "denied " << origin << "\n";
  return 0;
}

void ListOne(const OriginGrant& grant, const std::string& source, std::ostream& out) {
  // One line per grant: the origin, " unsafe" when granted, one " --files DIR" per folder, then
  // the source in parentheses.
  out << grant.origin << (grant.unsafe ? " unsafe" : "");
  for (const fs::path& folder : grant.folders) out << " --files " << folder.string();
  out << "  (" << source << ")\n";
}

// Machine-wide grants come first. An own grant is then marked not in effect when a machine-wide
// grant for the same origin exists, or when the settings let operators add no origins.
int List(Services& services, std::ostream& out, std::ostream& err) {
  const auto machine = MachineSettingsOrFault(err);
  if (!machine) return 1;
  std::vector<std::string> machine_origins;
  if (*machine) {
    for (const OriginGrant& grant : (*machine)->origins) {
      ListOne(grant, "machine-wide, " + MachineSettingsFile().string(), out);
      machine_origins.push_back(grant.origin);
    }
  }
  for (const OriginGrant& grant : ListOrigins(services.registry)) {
    std::string source = "your own";
    if (std::find(machine_origins.begin(), machine_origins.end(), grant.origin) != machine_origins.end()) {
      source += ", not in effect: the machine-wide grant comes first";
    } else if (*machine && !(*machine)->operators_may_allow) {
      source += ", not in effect: the machine-wide settings let operators add no origins";
    }
    ListOne(grant, source, out);
  }
  return 0;
}

// Adds the policy to a Firefox policies.json that may hold the administrator's other policies.
std::optional<std::string> MergedFirefoxPolicies(const fs::path& file, const std::string& ours, std::ostream& err) {
  std::ifstream in(file, std::ios::binary);
  // With no file to read, our policy is written as it is.
  if (!in) return ours;
  try {
    nlohmann::json existing = nlohmann::json::parse(in);
    // Each key of our "policies" object replaces the same key in the existing one, and its other
    // keys stay. A parse or type fault leaves the file alone.
    existing["policies"].update(nlohmann::json::parse(ours)["policies"]);
    return existing.dump(2) + "\n";
  } catch (const std::exception& fault) {
    err << "lumbra agent: " << file.string() << " is there already and is no JSON this can add to (" << fault.what()
        << "); it was left as it was\n";
    return std::nullopt;
  }
}

int PrintBrowserPolicy(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  std::string browser = "chromium";
  bool install = false;
  std::vector<std::string> origins;
  // Words other than --browser and --install are tried as origins, so a trailing --browser with no
  // value is refused as no origin.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--browser" && i + 1 < words.size()) {
      browser = words[++i];
    } else if (words[i] == "--install") {
      install = true;
    } else if (const std::optional<std::string> origin = NormalizeOrigin(words[i])) {
      origins.push_back(*origin);
    } else {
      return AgentUsage(err, "browser-policy takes [--browser chromium|chrome|edge|firefox] [--install] [ORIGIN]..., not " +
                                 words[i]);
    }
  }
  // With no origins named, the machine-wide list is used; an empty list ends with status 2.
  if (origins.empty()) {
    const auto machine = MachineSettingsOrFault(err);
    if (!machine) return 1;
    if (*machine) {
      for (const OriginGrant& grant : (*machine)->origins) origins.push_back(grant.origin);
    }
    if (origins.empty()) {
      err << "lumbra agent: name the origins, or allow them in " << MachineSettingsFile().string()
          << " (lumbra agent allow --system ORIGIN)\n";
      return 2;
    }
  }
  const std::optional<BrowserPolicy> policy =
      MakeBrowserPolicy(browser, origins, InstalledFirefoxVersion(fs::exists("/usr/lib/firefox-esr") ? "/usr/lib/firefox-esr" : "/usr/lib/firefox"));
  if (!policy) return AgentUsage(err, "--browser takes chromium, chrome, edge or firefox, not " + browser);
  if (!install) {
    // The policy goes to standard output and its location to standard error, so the output can be
    // redirected into a file whole.
    out << policy->text;
    err << "lumbra agent: " << policy->browser << " reads this file as " << policy->file.string()
        << " (--install writes it there, as root)." << (policy->note.empty() ? "" : " ") << policy->note << "\n";
    return 0;
  }
  std::optional<std::string> text = policy->text;
  // Only the Firefox file is merged with what is there; the other browsers' files are written
  // over.
  if (policy->browser == "firefox") text = MergedFirefoxPolicies(policy->file, policy->text, err);
  if (!text) return 1;
  std::error_code error;
  fs::create_directories(policy->file.parent_path(), error);
  std::ofstream file(policy->file, std::ios::trunc | std::ios::binary);
  // A failed create_directories is noticed here, after the open, together with a failed write.
  if (error || !(file << *text) || !file.flush()) {
    err << "lumbra agent: cannot write " << policy->file.string() << (geteuid() != 0 ? " (it needs root)" : "") << "\n";
    return 1;
  }
  out << "installed " << policy->file.string() << "\n";
  if (!policy->note.empty()) out << policy->note << "\n";
  return 0;
}

int PrintActivity(const std::vector<std::string>& words, Services& services, std::ostream& out, std::ostream& err) {
  std::string origin, since;
  // Words go in pairs; an odd last word is a usage error.
  for (std::size_t i = 0; i < words.size(); i += 2) {
    if (i + 1 >= words.size()) return AgentUsage(err, "log takes [--origin ORIGIN] [--since TIME]");
    if (words[i] == "--origin") {
      const std::optional<std::string> normal = NormalizeOrigin(words[i + 1]);
      if (!normal) return AgentUsage(err, "\"" + words[i + 1] + "\" is no origin; an origin reads https://host or https://host:port");
      // Normalized, then compared exactly with each entry's origin by ReadActivity.
      origin = *normal;
    } else if (words[i] == "--since") {
      since = words[i + 1];
      if (!IsActivityTime(since)) {
        return AgentUsage(err, "--since takes a UTC time such as 2026-12-13, 2026-12-13T10:04 or 2026-12-13T10:04:05Z, not \"" +
                                   since + "\"");
      }
    } else {
      return AgentUsage(err, "log takes [--origin ORIGIN] [--since TIME], not " + words[i]);
    }
  }
  // Read with ReadActivity's default keep of 3, the same as ActivityLog's default.
  for (const ActivityEntry& entry : ReadActivity(ActivityLogFile(services.root), origin, since)) {
    out << entry.time << "  " << entry.origin << "  " << entry.event << (entry.what.empty() ? "" : "  ") << entry.what << "\n";
  }
  return 0;
}

// The unit, with ExecStart naming this program and the workstation root it uses.
std::string UnitText(const fs::path& program) {
  // Each ExecStart= line becomes this program with "agent". When LUMBRA_ROOT is set and not empty,
  // an Environment line with its absolute path goes right before it. Other lines are copied as
  // they are.
  std::istringstream packaged(kAgentUnitText);
  std::string text;
  for (std::string line; std::getline(packaged, line);) {
    if (line.starts_with("ExecStart=")) {
      line = "ExecStart=" + program.string() + " agent";
      if (const char* root = std::getenv("LUMBRA_ROOT"); root && *root) {
        line = "Environment=\"LUMBRA_ROOT=" + fs::absolute(root).string() + "\"\n" + line;
      }
    }
    text += line + "\n";
  }
  return text;
}

int InstallService(std::ostream& out, std::ostream& err) {
  std::error_code error;
  // /proc/self/exe resolves to the running binary's path, which the unit then names.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    err << "lumbra agent: cannot find this program's path: " << error.message() << "\n";
    return 1;
  }
  fs::path config;
  // XDG_CONFIG_HOME wins, else HOME/.config; an empty variable counts as unset.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = fs::path(home) / ".config";
  } else {
    err << "lumbra agent: neither XDG_CONFIG_HOME nor HOME is set\n";
    return 1;
  }
  const fs::path folder = config / "systemd" / "user";
  const fs::path unit = folder / "lumbra-agent.service";
  fs::create_directories(folder, error);
  // An existing unit is overwritten. The command runs no systemctl itself and only prints the
  // steps.
  std::ofstream file(unit, std::ios::trunc);
  if (error || !(file << UnitText(program)) || !file.flush()) {
    err << "lumbra agent: cannot write " << unit.string() << "\n";
    return 1;
  }
  out << "installed " << unit.string() << "\n"
      << "start it now and at every login with:\n"
      << "  systemctl --user daemon-reload\n"
      << "  systemctl --user enable --now lumbra-agent.service\n";
  return 0;
}

}  // namespace

bool IsAgentHelpRequest(const std::vector<std::string>& words) {
  // Any word counts, also after a subcommand or as an option's value, so "--log -h" prints help.
  for (const std::string& word : words) {
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

void PrintAgentUsage(std::ostream& out) { out << kAgentUsage; }

int RunAgentCommand(const std::vector<std::string>& words, Services& services, std::ostream& out,
                    std::ostream& err) {
  if (IsAgentHelpRequest(words)) {
    PrintAgentUsage(out);
    return 0;
  }
  // A first word starting with "--", or no words at all, means running the agent. list and
  // install-service take no further words.
  if (!words.empty() && !words[0].starts_with("--")) {
    const std::string& command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (command == "allow") return Allow(rest, services, out, err);
    if (command == "deny") return Deny(rest, services, out, err);
    if (command == "list" && rest.empty()) return List(services, out, err);
    if (command == "browser-policy") return PrintBrowserPolicy(rest, out, err);
    if (command == "log") return PrintActivity(rest, services, out, err);
    if (command == "install-service" && rest.empty()) return InstallService(out, err);
    if (command == "stop") {
      // Without --pid-file, stop uses the same default pid file as --detach.
      if (rest.empty()) return StopDetachedAgent(services.root.RunDir() / "agent.pid", out, err);
      if (rest.size() == 2 && rest[0] == "--pid-file") return StopDetachedAgent(fs::absolute(rest[1]), out, err);
      return AgentUsage(err, "stop takes [--pid-file FILE]");
    }
    return AgentUsage(err, "unknown agent command " + command);
  }
  return Serve(words, services, out, err);
}

}  // namespace lumbra
