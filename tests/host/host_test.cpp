// The `lumbra` command end to end: a temporary workstation root, the test-only component
// module, and page scripts run by the real binary.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "../automation/temp_services.h"
#include "command.h"

extern char** environ;

namespace lumbra::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class Host : public ::testing::Test {
 protected:
  Host() : folder_(MakeTempFolder()) {}
  ~Host() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // `environment`: further NAME=VALUE words for the command's environment. A command still
  // running at `bound` is killed, and its status is kRanPastBound.
  Outcome Lumbra(const std::vector<std::string>& args, const std::string& program = LUMBRA_BINARY,
                 const std::string& environment = "", std::chrono::seconds bound = std::chrono::seconds(120)) {
    std::string command = "cd " + Quoted(folder_.string()) + " && " + environment + " LUMBRA_ROOT=" +
                          Quoted((folder_ / "root").string()) + " " + Quoted(program);
    for (const std::string& arg : args) command += " " + Quoted(arg);
    command += " >out.txt 2>err.txt </dev/null";
    const int status = RunCommand(command, bound);
    return {status, ReadAll(folder_ / "out.txt"), ReadAll(folder_ / "err.txt")};
  }

  std::string Page(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name) << text;
    return name;
  }

  std::filesystem::path folder_;
};

TEST_F(Host, HelpListsEveryCommand) {
  const Outcome help = Lumbra({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"lumbra run", "--ui tty|script", "--answers", "--journal", "ActiveXObject",
                           "print(", "lumbra register", "lumbra unregister", "lumbra reg"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

TEST_F(Host, AModuleIsRegisteredCreatedFromAPageDrivenAndUnregistered) {
  const Outcome registered = Lumbra({"register", SAMPLE_MODULE_PATH});
  ASSERT_EQ(registered.status, 0) << registered.err;
  EXPECT_EQ(registered.out, "DllRegisterServer in " SAMPLE_MODULE_PATH " succeeded.\n");
  EXPECT_EQ(Lumbra({"reg", "query", "HKCR\\LumbraTest.Sample.1\\CLSID"}).status, 0);

  const std::string page = Page("page.js", R"(var sample = new ActiveXObject("LumbraTest.Sample");
sample.Name = "Ada";
sample.count = "41";
sample.Ratio = 0.25;
sample.Enabled = 1;
print(sample.Name, sample.Count + 1, sample.Ratio, sample.Enabled);
print(sample.Add(5), sample.Add(5, 10), sample.KindOf(args[0]));
print(sample.KindOf(3), sample.KindOf(2.5), sample.KindOf(4294967296), sample.KindOf(true), sample.KindOf(null));
print(sample.Twin().Name, "Count" in sample, "Colour" in sample);
try {
  sample.Raise(-2147217407, "card jammed");
} catch (e) {
  print(e.number, e.description, e instanceof Error);
}
try {
  sample.Count = 70000;
} catch (e) {
  print(e.number);
}
)");
  const Outcome run = Lumbra({"run", page, "first"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Ada 42 0.25 true\n"
            "6 15 text\n"
            "32-bit integer double double boolean empty\n"
            "Ada true false\n"
            "-2147217407 card jammed true\n"
            "-2147352566\n");

  const Outcome unregistered = Lumbra({"unregister", SAMPLE_MODULE_PATH});
  ASSERT_EQ(unregistered.status, 0) << unregistered.err;
  EXPECT_EQ(Lumbra({"reg", "query", "HKCR\\LumbraTest.Sample.1\\CLSID"}).status, 1);
  const Outcome gone = Lumbra({"run", page});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "page.js:1: Error: Class not registered: LumbraTest.Sample; run `lumbra register --all` "
                      "for this root, " + (folder_ / "root").string() + " (0x80040154)\n");
}

// register --all takes the modules beside the lumbra in use: PREFIX/lib/lumbra for
// PREFIX/bin/lumbra. A copy of the program in a temporary prefix sees only the sample module.
TEST_F(Host, RegisterAllTakesTheModulesInstalledBesideTheProgram) {
  const std::filesystem::path prefix = folder_ / "prefix";
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::create_directories(prefix / "lib" / "lumbra");
  std::filesystem::copy_file(LUMBRA_BINARY, prefix / "bin" / "lumbra");
  const std::string copy = (prefix / "bin" / "lumbra").string();
  const auto lumbra = [&](const char* command) { return Lumbra({command, "--all"}, copy); };

  const Outcome none = lumbra("register");
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.err, "No component modules in " + (prefix / "lib" / "lumbra").string() + ".\n");

  // A build links its modules there; the module's own file is what gets registered.
  std::filesystem::create_symlink(SAMPLE_MODULE_PATH, prefix / "lib" / "lumbra" / "libsample_component.so");
  std::ofstream(prefix / "lib" / "lumbra" / "README") << "not a module\n";
  const Outcome registered = lumbra("register");
  ASSERT_EQ(registered.status, 0) << registered.err;
  EXPECT_EQ(registered.out, "DllRegisterServer in " SAMPLE_MODULE_PATH " succeeded.\n");
  const Outcome run = Lumbra({"run", Page("page.js", "print(new ActiveXObject('LumbraTest.Sample').Add(1));\n")});
  EXPECT_EQ(run.out, "2\n") << run.err;

  ASSERT_EQ(lumbra("unregister").status, 0);
  EXPECT_EQ(Lumbra({"reg", "query", "HKCR\\LumbraTest.Sample.1\\CLSID"}).status, 1);

  // A module that does not load is reported, and the others are still registered.
  std::ofstream(prefix / "lib" / "lumbra" / "libbroken.so") << "not an ELF file\n";
  const Outcome partly = lumbra("register");
  EXPECT_EQ(partly.status, 3);
  EXPECT_NE(partly.err.find("libbroken.so\" failed to load."), std::string::npos) << partly.err;
  EXPECT_EQ(partly.out, "DllRegisterServer in " SAMPLE_MODULE_PATH " succeeded.\n");
}

// The result code of a failed registration names no file: the message adds the damaged hive.
TEST_F(Host, ARegistrationStoppedByADamagedHiveNamesTheFileAndLine) {
  ASSERT_EQ(Lumbra({"register", SAMPLE_MODULE_PATH}).status, 0);
  const std::filesystem::path hive = folder_ / "root" / "registry" / "HKEY_CLASSES_ROOT.reg";
  std::ofstream(hive, std::ios::app) << "\r\n[HKEY_CLASSES_ROOT\\Broken]\r\n\"Value\"=dword:zz\r\n";
  const Outcome damaged = Lumbra({"register", SAMPLE_MODULE_PATH});
  EXPECT_EQ(damaged.status, 5);
  EXPECT_NE(damaged.err.find(hive.string() + ": line "), std::string::npos) << damaged.err;
}

// What is installed works in a new root without a command: its first use registers the modules
// beside the program, once. A root that exists is left as its owner made it.
TEST_F(Host, ANewRootGetsTheInstalledModulesRegisteredOnItsFirstUse) {
  const std::filesystem::path prefix = folder_ / "prefix";
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::create_directories(prefix / "lib" / "lumbra");
  std::filesystem::copy_file(LUMBRA_BINARY, prefix / "bin" / "lumbra");
  std::filesystem::create_symlink(SAMPLE_MODULE_PATH, prefix / "lib" / "lumbra" / "libsample_component.so");
  const std::string copy = (prefix / "bin" / "lumbra").string();
  const std::string page = Page("page.js", "print(new ActiveXObject('LumbraTest.Sample').Add(1));\n");

  const Outcome first = Lumbra({"run", page}, copy);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "2\n");
  EXPECT_EQ(first.err, "");

  ASSERT_EQ(Lumbra({"unregister", SAMPLE_MODULE_PATH}, copy).status, 0);
  EXPECT_EQ(Lumbra({"run", page}, copy).status, 1) << "the root is no longer new";

  // A module that fails in a new root is told, and the command still runs.
  std::filesystem::remove_all(folder_ / "root");
  std::ofstream(prefix / "lib" / "lumbra" / "libbroken.so") << "not an ELF file\n";
  const Outcome partly = Lumbra({"run", page}, copy);
  EXPECT_EQ(partly.out, "2\n") << partly.err;
  EXPECT_NE(partly.err.find("in this new workstation root:\nThe module"), std::string::npos) << partly.err;
}

TEST_F(Host, ScriptErrorsReportFileLineAndMessage) {
  ASSERT_EQ(Lumbra({"register", SAMPLE_MODULE_PATH}).status, 0);
  const struct {
    const char* script;
    const char* report;
  } cases[] = {
      {"var a = 1;\n\nvar b = ;\n", "page.js:3: SyntaxError: "},
      {"print('x');\nthrow new Error('boom');\n", "page.js:2: Error: boom\n"},
      {"function f() {\n  missing();\n}\nf();\n", "page.js:2: ReferenceError: "},
      {"var s = new ActiveXObject('LumbraTest.Sample');\n\ns.Count = 'many';\n",
       "page.js:3: Error: ISample.Count: argument value is not a 16-bit integer (Type mismatch.) "
       "(0x80020005)\n"},
      {"var s = new ActiveXObject('LumbraTest.Sample');\ns.Add();\n",
       "page.js:2: Error: ISample.Add: argument a is not optional (0x8002000F)\n"},
      // A component's own status is shown in decimal too.
      {"var s = new ActiveXObject('LumbraTest.Sample');\ns.Raise(-9998, 'File not found');\n",
       "page.js:2: Error: File not found (-9998, 0xFFFFD8F2)\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = Lumbra({"run", Page("page.js", c.script)});
    EXPECT_EQ(run.status, 1) << c.script;
    EXPECT_EQ(run.err.rfind(c.report, 0), 0u) << c.script << "\n" << run.err;
  }
}

TEST_F(Host, ScriptedUiTakesTheAnswersAndWritesTheJournal) {
  ASSERT_EQ(Lumbra({"register", SAMPLE_MODULE_PATH}).status, 0);
  const std::string page = Page("ask.js",
                                "var s = new ActiveXObject('LumbraTest.Sample');\n"
                                "print(s.Ask('Print the card?'), s.Ask('Again?'));\n");
  std::ofstream(folder_ / "answers.txt") << "yes\n\n";
  const Outcome run = Lumbra({"run", "--ui", "script", "--answers", "answers.txt", "--journal",
                              "journal.txt", page});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "true false\n");
  const std::string journal = ReadAll(folder_ / "journal.txt");
  EXPECT_NE(journal.find("\"text\":\"Print the card?\""), std::string::npos) << journal;
  EXPECT_NE(journal.find("\"unanswered\":true"), std::string::npos) << journal;
}

TEST_F(Host, UsageMistakesAndBadModulesAreRefused) {
  const std::vector<std::vector<std::string>> usage = {
      {}, {"run"}, {"bogus"}, {"run", "--ui", "gui", "p.js"}, {"run", "--answers", "a.txt", "p.js"},
      {"register"}, {"run", "missing.js"}};
  for (const auto& args : usage) EXPECT_EQ(Lumbra(args).status, 2) << (args.empty() ? "" : args[0]);

  const Outcome missing = Lumbra({"register", "nothere.so"});
  EXPECT_EQ(missing.status, 3);
  EXPECT_NE(missing.err.find("The module \"nothere.so\" failed to load."), std::string::npos) << missing.err;
}

TEST_F(Host, AgentOriginsAreAllowedListedAndDenied) {
  EXPECT_EQ(Lumbra({"agent", "allow", "HTTPS://Cards.Example.org/"}).out, "allowed https://cards.example.org\n");
  EXPECT_EQ(Lumbra({"agent", "allow", "http://127.0.0.1:8080", "--unsafe"}).status, 0);
  EXPECT_EQ(Lumbra({"agent", "list"}).out, "https://cards.example.org\nhttp://127.0.0.1:8080 unsafe\n");
  EXPECT_EQ(Lumbra({"agent", "deny", "https://cards.example.org"}).status, 0);
  EXPECT_EQ(Lumbra({"agent", "list"}).out, "http://127.0.0.1:8080 unsafe\n");
  const Outcome unknown = Lumbra({"agent", "deny", "https://cards.example.org"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("is not on the list"), std::string::npos);
  for (const char* bad : {"cards.example.org", "ftp://x.example", "https://x.example/path", "https://x.example:99999"}) {
    const Outcome refused = Lumbra({"agent", "allow", bad});
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_NE(refused.err.find("is no origin"), std::string::npos) << bad;
  }
}

TEST_F(Host, AgentOnATakenPortFailsAtOnce) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  // At once: an agent that waited for the port would still be running at the bound.
  const Outcome taken = Lumbra({"agent", "--port", port}, LUMBRA_BINARY, "", std::chrono::seconds(20));
  ::close(holder);
  ASSERT_NE(taken.status, kRanPastBound) << "the agent still ran after 20 s on a taken port";
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.err, "lumbra agent: port " + port + " is in use\n");
  EXPECT_EQ(Lumbra({"agent", "--port", "http"}).status, 2);
}

TEST_F(Host, AgentInstallsItsUserService) {
  const Outcome installed = Lumbra({"agent", "install-service"}, LUMBRA_BINARY, "XDG_CONFIG_HOME=" + Quoted((folder_ / "config").string()));
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string unit = ReadAll(folder_ / "config" / "systemd" / "user" / "lumbra-agent.service");
  EXPECT_NE(unit.find("ExecStart=" + std::filesystem::canonical(LUMBRA_BINARY).string() + " agent\n"), std::string::npos)
      << unit;
  EXPECT_NE(unit.find("Environment=\"LUMBRA_ROOT=" + (folder_ / "root").string() + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("WantedBy=default.target"), std::string::npos);
  EXPECT_NE(installed.out.find("systemctl --user enable --now lumbra-agent.service"), std::string::npos);
}

TEST_F(Host, ARootOthersMayWriteToIsRefusedBeforeAnythingRuns) {
  const std::filesystem::path root = folder_ / "root";
  std::filesystem::create_directories(root);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::others_write);
  const Outcome refused = Lumbra({"reg", "query", "HKLM\\Software"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("lumbra: the workstation folder " + root.string() + " is writable by group or others"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("Fix: chmod go-w"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(root / "registry"));
}

}  // namespace
}  // namespace lumbra::testing

namespace lumbra::testing {
namespace {

// A lumbra started without waiting for it, to be killed at a chosen step of its work, as a
// crash or an operator's kill -9 would end it. A step is an entry appearing (created or renamed
// into place) in the watched folder.
class KilledLumbra {
 public:
  KilledLumbra(const std::string& shell_line, const std::filesystem::path& watched)
      : watch_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    ::inotify_add_watch(watch_, watched.c_str(), IN_CREATE | IN_MOVED_TO);
    const char* argv[] = {"/bin/sh", "-c", shell_line.c_str(), nullptr};
    if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~KilledLumbra() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(watch_);
  }
  KilledLumbra(const KilledLumbra&) = delete;
  KilledLumbra& operator=(const KilledLumbra&) = delete;

  // Kills the process as the `count`th entry appears. False when it ended first.
  bool KillAtEntry(int count) {
    bool killed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!killed && pid_ > 0 && std::chrono::steady_clock::now() < end && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      pollfd readable{watch_, POLLIN, 0};
      ::poll(&readable, 1, 50);
      alignas(inotify_event) char events[4096];
      const ssize_t got = ::read(watch_, events, sizeof events);
      for (ssize_t at = 0; at < got && !killed;) {
        if (--count == 0) killed = ::kill(pid_, SIGKILL) == 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(events + at)->len);
      }
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return killed;
  }

 private:
  int watch_;
  pid_t pid_ = -1;
};

class HostKilled : public Host {
 protected:
  std::string Line(const std::vector<std::string>& args, const std::string& program = LUMBRA_BINARY) {
    std::string line = "cd " + Quoted(folder_.string()) + " && LUMBRA_ROOT=" + Quoted((folder_ / "root").string()) +
                       " exec " + Quoted(program);
    for (const std::string& arg : args) line += " " + Quoted(arg);
    return line + " >/dev/null 2>&1 </dev/null";
  }
  std::filesystem::path RegistryFolder() const { return folder_ / "root" / "registry"; }
  // A copy of lumbra in a prefix whose modules folder holds the sample module; its path.
  std::string InstallSampleModuleBesideACopy() {
    const std::filesystem::path prefix = folder_ / "prefix";
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "lib" / "lumbra");
    std::filesystem::copy_file(LUMBRA_BINARY, prefix / "bin" / "lumbra");
    std::filesystem::create_symlink(SAMPLE_MODULE_PATH, prefix / "lib" / "lumbra" / "libsample_component.so");
    return (prefix / "bin" / "lumbra").string();
  }
  std::vector<std::string> Temporaries(const std::filesystem::path& folder) const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename();
      if (name.find(".lumbra-") != std::string::npos || name == ".import-intent") found.push_back(name);
    }
    return found;
  }
};

// An import of three hives killed at each step of its writing: afterwards every hive has the
// old value or every hive the new one, and the next start leaves no temporary behind.
TEST_F(HostKilled, AnImportKilledAtAnyStepAppliesEveryHiveOrNone) {
  const char* keys[] = {"HKEY_CURRENT_USER\\Software\\Korvel\\Trial", "HKEY_LOCAL_MACHINE\\Software\\Korvel\\Trial",
                        "HKEY_CLASSES_ROOT\\Korvel.Trial"};
  const auto reg_file = [&](const char* value) {
    std::string text = "Windows Registry Editor Version 5.00\r\n";
    for (const char* key : keys) text += "\r\n[" + std::string(key) + "]\r\n\"Value\"=\"" + value + "\"\r\n";
    return Page(std::string(value) + ".reg", text);
  };
  const std::string old_file = reg_file("old");
  const std::string new_file = reg_file("new");
  bool finished = false;
  for (int step = 1; step < 20 && !finished; ++step) {
    ASSERT_EQ(Lumbra({"reg", "import", old_file}).status, 0);
    finished = !KilledLumbra(Line({"reg", "import", new_file}), RegistryFolder()).KillAtEntry(step);
    std::string seen;
    for (const char* key : keys) {
      const Outcome query = Lumbra({"reg", "query", key, "/v", "Value"});
      seen += query.out.find("new") != std::string::npos ? 'N' : query.out.find("old") != std::string::npos ? 'O' : '?';
    }
    EXPECT_TRUE(seen == "OOO" || seen == "NNN") << "killed at step " << step << ": " << seen;
    EXPECT_EQ(Temporaries(RegistryFolder()), std::vector<std::string>{}) << "killed at step " << step;
  }
  EXPECT_TRUE(finished) << "the import was killed at every step tried";
}

// A new root's first use killed at each step of making the root and registering the modules:
// the next start registers them, and a page finds its class.
TEST_F(HostKilled, AFirstRegistrationCutShortIsDoneAgainByTheNextStart) {
  const std::string page = Page("page.js", "print(new ActiveXObject('LumbraTest.Sample').Add(1));\n");
  const std::string copy = InstallSampleModuleBesideACopy();
  // The journal of temporaries notes each hive written while the modules are registered.
  const std::filesystem::path journal = folder_ / "root" / "run" / "writing";
  const struct {
    std::filesystem::path folder;
    int entry;
  } steps[] = {{folder_ / "root", 1}, {folder_ / "root", 2}, {journal, 1}, {journal, 3}};
  for (const auto& step : steps) {
    std::filesystem::remove_all(folder_ / "root");
    std::filesystem::create_directories(journal);  // the root is new until it has a registry
    EXPECT_TRUE(KilledLumbra(Line({"run", page}, copy), step.folder).KillAtEntry(step.entry))
        << step.folder << " " << step.entry;
    const Outcome next = Lumbra({"run", page}, copy);
    EXPECT_EQ(next.out, "2\n") << step.folder << " " << step.entry << ": " << next.err;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "root")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".registry")) << entry.path();
    }
  }
}

// Two runs start at once on a new root: one registers, the other waits for it.
TEST_F(HostKilled, TwoRunsStartingOnANewRootBothFindTheirClass) {
  const std::string page = Page("page.js", "print(new ActiveXObject('LumbraTest.Sample').Add(1));\n");
  const std::string copy = InstallSampleModuleBesideACopy();
  const std::string run = "LUMBRA_ROOT=root " + Quoted(copy) + " run " + page;
  ASSERT_EQ(RunCommand("cd " + Quoted(folder_.string()) + " && { " + run + " >one.txt 2>&1 & " + run +
                       " >two.txt 2>&1; wait; }"),
            0);
  EXPECT_EQ(ReadAll(folder_ / "one.txt"), "2\n");
  EXPECT_EQ(ReadAll(folder_ / "two.txt"), "2\n");
}

}  // namespace
}  // namespace lumbra::testing
