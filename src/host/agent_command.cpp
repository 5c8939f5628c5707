#include "host/agent_command.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#include "host/agent_access.h"
#include "host/agent_detach.h"
#include "host/page_paths.h"
#include "host/agent_server.h"
#include "host/agent_unit.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAgentUsage =
    "Usage:\n"
    "  lumbra agent [--port N] [--max-frame BYTES] [--idle SECONDS] [--answer-wait SECONDS]\n"
    "               [--max-batch N] [--max-reply BYTES] [--max-file-read BYTES] [--max-download BYTES]\n"
    "      Serves pages of allowed origins at ws://127.0.0.1:N/lumbra (and [::1]) until\n"
    "      stopped. The port defaults to HKLM\\Software\\Korvel\\Lumbra\\Bridge \"Port\" or 47333;\n"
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
    "  lumbra agent allow ORIGIN [--unsafe] [--files DIR]...\n"
    "      Lets pages of ORIGIN (https://host[:port]) connect; --unsafe also lets them create\n"
    "      classes that are not safe for scripting, such as Quorra.DataSave. Pages reach the\n"
    "      drive folders and the capture folder (TEMP); each --files DIR adds a folder. The\n"
    "      grant replaces what ORIGIN had.\n"
    "  lumbra agent deny ORIGIN      Takes ORIGIN off the list.\n"
    "  lumbra agent list             Shows the list.\n"
    "  lumbra agent install-service  Installs the systemd user unit lumbra-agent.service.\n"
    "Without a systemd user session, a desktop login starts the agent through the XDG\n"
    "autostart entry /usr/share/lumbra/lumbra-agent.desktop, once an administrator has\n"
    "copied it to /etc/xdg/autostart.\n";

int AgentUsage(std::ostream& err, const std::string& problem) {
  err << "lumbra agent: " << problem << "\n\n" << kAgentUsage;
  return 2;
}

std::optional<long> Number(const std::string& text, long low, long high) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const long value = std::stol(text);
  if (value < low || value > high) return std::nullopt;
  return value;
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
  AgentOptions options;
  options.port = ConfiguredAgentPort(services.registry);
  Background background{false, services.root.RunDir() / "agent.pid", services.root.RunDir() / "agent.log"};
  std::vector<std::string> words;
  for (const std::string& word : given) {
    if (word == "--detach") {
      background.detach = true;
    } else {
      words.push_back(word);
    }
  }
  for (std::size_t i = 0; i < words.size(); i += 2) {
    const std::string& option = words[i];
    if (i + 1 >= words.size()) return AgentUsage(err, option + " needs a value");
    const std::string& value = words[i + 1];
    if (option == "--pid-file" || option == "--log") {
      if (!background.detach) return AgentUsage(err, option + " goes with --detach");
      (option == "--pid-file" ? background.pid_file : background.log) = fs::absolute(value);
      continue;
    }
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
    if (const std::optional<int> status = detached.Fork(background.pid_file, background.log, out, err)) return *status;
  }

  // The signals are taken by this thread alone: block them before any other thread starts.
  // A desktop session that ends hangs up on the agent it started: that is a stop too.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::mutex log_mutex;
  const auto log = [&](const std::string& line) {
    std::lock_guard lock(log_mutex);
    err << line << std::endl;
  };
  AgentServer server(options, services, log);
  try {
    server.Start();
  } catch (const AgentError& failure) {
    log(std::string("lumbra agent: ") + failure.what());
    detached.Failed(failure.what());
    return 1;
  }
  const std::string where = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/lumbra and ws://[::1]:" +
                            std::to_string(server.Port()) + "/lumbra";
  log(AgentEventLine("started (pid " + std::to_string(::getpid()) + ", workstation root " +
                     services.root.root.string() + "), listening on " + where +
                     (background.detach ? "; lumbra agent stop stops it" : "; Ctrl-C stops")));
  detached.Ready(where);
  int signal = 0;
  sigwait(&stop_signals, &signal);
  log(AgentEventLine(std::string("stopping (") + SignalName(signal) + ")"));
  server.Stop();
  log(AgentEventLine("stopped"));
  return 0;
}

int Allow(const std::vector<std::string>& words, Services& services, std::ostream& out, std::ostream& err) {
  if (words.empty()) return AgentUsage(err, "allow takes ORIGIN [--unsafe] [--files DIR]...");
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
      return AgentUsage(err, "allow takes ORIGIN [--unsafe] [--files DIR]..., not " + words[i]);
    }
  }
  AllowOrigin(services.registry, grant);
  out << "allowed " << *origin << (grant.unsafe ? " (with classes not safe for scripting)" : "") << "\n";
  for (const fs::path& folder : grant.folders) out << "  its pages may also reach " << folder.string() << "\n";
  return 0;
}

int Deny(const std::vector<std::string>& words, Services& services, std::ostream& out, std::ostream& err) {
  if (words.size() != 1) return AgentUsage(err, "deny takes one ORIGIN");
  if (!DenyOrigin(services.registry, words[0])) {
    err << "lumbra agent: " << words[0] << " is not on the list\n";
    return 1;
  }
  out << "denied " << NormalizeOrigin(words[0]).value_or(words[0]) << "\n";
  return 0;
}

int List(Services& services, std::ostream& out) {
  for (const OriginGrant& grant : ListOrigins(services.registry)) {
    out << grant.origin << (grant.unsafe ? " unsafe" : "");
    for (const fs::path& folder : grant.folders) out << " --files " << folder.string();
    out << "\n";
  }
  return 0;
}

// The unit, with ExecStart naming this program and the workstation root it uses.
std::string UnitText(const fs::path& program) {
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
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    err << "lumbra agent: cannot find this program's path: " << error.message() << "\n";
    return 1;
  }
  fs::path config;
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
  if (!words.empty() && !words[0].starts_with("--")) {
    const std::string& command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (command == "allow") return Allow(rest, services, out, err);
    if (command == "deny") return Deny(rest, services, out, err);
    if (command == "list" && rest.empty()) return List(services, out);
    if (command == "install-service" && rest.empty()) return InstallService(out, err);
    if (command == "stop") {
      if (rest.empty()) return StopDetachedAgent(services.root.RunDir() / "agent.pid", out, err);
      if (rest.size() == 2 && rest[0] == "--pid-file") return StopDetachedAgent(fs::absolute(rest[1]), out, err);
      return AgentUsage(err, "stop takes [--pid-file FILE]");
    }
    return AgentUsage(err, "unknown agent command " + command);
  }
  return Serve(words, services, out, err);
}

}  // namespace lumbra
