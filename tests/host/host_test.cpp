// The `lumbra` command end to end: a temporary workstation root, the test-only component
// module, and page scripts run by the real binary.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "../automation/temp_services.h"
#include "command.h"

// The process environment, passed to posix_spawn so the spawned shell sees the same variables as
// the test.
extern char** environ;

namespace lumbra::testing {
namespace {

// What one command left behind: the status as RunCommand reports it, and the full text of its
// stdout and stderr.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Quotes a word for /bin/sh. Each embedded ' closes the quote, adds an escaped quote and reopens
// it, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A socket bound to a free port of 127.0.0.1, and the port; -1 when none could be bound.
int LoopbackSocket(std::string& port) {
  // sin_port stays zero from the value-initialisation, so bind lets the kernel choose a free port,
  // and getsockname reads back which one.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  // The port comes back in network byte order, so ntohs turns it into the number the agent is
  // given on its command line.
  port = std::to_string(ntohs(address.sin_port));
  return fd;
}

// Whether the process runs: an ended one that nobody has reaped yet counts as ended.
bool Running(pid_t pid) {
  // In /proc/PID/stat the state letter follows the last ')' and a space. The last ')' is sought
  // because the command name in parentheses may itself contain one. Text without a ')' counts as
  // not running.
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

class Host : public ::testing::Test {
 protected:
  // Each test gets its own folder, holding the root, settings, pages and output files, so tests
  // share no state.
  Host() : folder_(MakeTempFolder()) {}
  ~Host() override {
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // `environment`: further NAME=VALUE words for the command's environment. A command still
  // running at `bound` is killed, and its status is kRanPastBound.
  Outcome Lumbra(const std::vector<std::string>& args, const std::string& program = LUMBRA_BINARY,
                 const std::string& environment = "", std::chrono::seconds bound = std::chrono::seconds(120)) {
    // The machine-wide settings are the test's own, never the machine's.
    std::string command = "cd " + Quoted(folder_.string()) + " && " + environment + " LUMBRA_ETC=" +
                          Quoted((folder_ / "etc").string()) + " LUMBRA_ROOT=" + Quoted((folder_ / "root").string()) +
                          " " + Quoted(program);
    // Every word is quoted, so arguments with spaces, backslashes or quotes reach lumbra
    // unchanged.
    for (const std::string& arg : args) command += " " + Quoted(arg);
    // stdin from /dev/null keeps any prompt from waiting on the terminal. out.txt and err.txt are
    // rewritten by each call and read back at once below.
    command += " >out.txt 2>err.txt </dev/null";
    const int status = RunCommand(command, bound);
    return {status, ReadAll(folder_ / "out.txt"), ReadAll(folder_ / "err.txt")};
  }

  // Returns only the file name, which works because every command first changes into the test
  // folder.
  std::string Page(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name) << text;
    return name;
  }

  std::filesystem::path folder_;
};

// The help text must name every command and the page-facing words, such as ActiveXObject and
// print(.
TEST_F(Host, HelpListsEveryCommand) {
  const Outcome help = Lumbra({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"lumbra run", "--ui tty|script", "--answers", "--journal", "ActiveXObject",
                           "print(", "lumbra register", "lumbra unregister", "lumbra reg", "lumbra setup",
                           "lumbra agent"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

TEST_F(Host, AModuleIsRegisteredCreatedFromAPageDrivenAndUnregistered) {
  const Outcome registered = Lumbra({"register", SAMPLE_MODULE_PATH});
  ASSERT_EQ(registered.status, 0) << registered.err;
  // The path is compared by splicing the macro's string literal into the expected text.
  EXPECT_EQ(registered.out, "DllRegisterServer in " SAMPLE_MODULE_PATH " succeeded.\n");
  // reg query exits 0 only when the class key exists, so this proves the registration wrote to the
  // root's registry.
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
  // "first" reaches the page as args[0], which KindOf reports as text.
  const Outcome run = Lumbra({"run", page, "first"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Lines traced from the page. "count" set in lower case still reaches Count, and "41" becomes a
  // number, so Count + 1 gives 42. Enabled = 1 reads back as true. 4294967296 exceeds 32 bits and
  // arrives as a double, while null arrives as empty. The raised number and description reach the
  // script's Error, and the last line is the status for 70000 not fitting Count.
  EXPECT_EQ(run.out,
            "Ada 42 0.25 true\n"
            "6 15 text\n"
            "32-bit integer double double boolean empty\n"
            "Ada true false\n"
            "-2147217407 card jammed true\n"
            "-2147352566\n");

  const Outcome unregistered = Lumbra({"unregister", SAMPLE_MODULE_PATH});
  ASSERT_EQ(unregistered.status, 0) << unregistered.err;
  // After unregistering, the same query exits 1 because the class key is gone.
  EXPECT_EQ(Lumbra({"reg", "query", "HKCR\\LumbraTest.Sample.1\\CLSID"}).status, 1);
  const Outcome gone = Lumbra({"run", page});
  EXPECT_EQ(gone.status, 1);
  // A missing class fails the run with status 1. The message names the root, the command to run,
  // and the status in hex.
  EXPECT_EQ(gone.err, "page.js:1: Error: Class not registered: LumbraTest.Sample; run `lumbra register --all` "
                      "for this root, " + (folder_ / "root").string() + " (0x80040154)\n");
}

// register --all takes the modules beside the lumbra in use: PREFIX/lib/lumbra for
// PREFIX/bin/lumbra. A copy of the program in a temporary prefix sees only the sample module.
TEST_F(Host, RegisterAllTakesTheModulesInstalledBesideTheProgram) {
  // A copy of the binary in PREFIX/bin looks for modules in PREFIX/lib/lumbra, so the real install
  // folder is never touched.
  const std::filesystem::path prefix = folder_ / "prefix";
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::create_directories(prefix / "lib" / "lumbra");
  std::filesystem::copy_file(LUMBRA_BINARY, prefix / "bin" / "lumbra");
  const std::string copy = (prefix / "bin" / "lumbra").string();
  const auto lumbra = [&](const char* command) { return Lumbra({command, "--all"}, copy); };

  const Outcome none = lumbra("register");
  // Status 3 with an empty modules folder, which is distinct from the usage status 2.
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.err, "No component modules in " + (prefix / "lib" / "lumbra").string() + ".\n");

  // A build links its modules there; the module's own file is what gets registered.
  std::filesystem::create_symlink(SAMPLE_MODULE_PATH, prefix / "lib" / "lumbra" / "libsample_component.so");
  // A file that is not a module is passed over without failing the command, as the zero status and
  // single output line below show.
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
  // Appends a key whose dword value cannot be read, damaging the hive that the next registration
  // must load.
  std::ofstream(hive, std::ios::app) << "\r\n[HKEY_CLASSES_ROOT\\Broken]\r\n\"Value\"=dword:zz\r\n";
  const Outcome damaged = Lumbra({"register", SAMPLE_MODULE_PATH});
  // Status 5 marks a registration stopped by the registry itself. The message adds the hive's path
  // and line.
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

  // No register command is run: the first use of the new root registers the modules beside the
  // copy.
  const Outcome first = Lumbra({"run", page}, copy);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "2\n");
  // The automatic registration prints nothing when every module succeeds.
  EXPECT_EQ(first.err, "");

  ASSERT_EQ(Lumbra({"unregister", SAMPLE_MODULE_PATH}, copy).status, 0);
  // The root now has a registry, so it is no longer registered automatically and the class stays
  // missing.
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
  // A script and the start of what stderr must say about it, with the file and line where it
  // failed.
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
    // rfind with position 0 is a prefix test, since syntax and reference errors carry
    // engine-specific text after the given start.
    EXPECT_EQ(run.err.rfind(c.report, 0), 0u) << c.script << "\n" << run.err;
  }
}

TEST_F(Host, ScriptedUiTakesTheAnswersAndWritesTheJournal) {
  ASSERT_EQ(Lumbra({"register", SAMPLE_MODULE_PATH}).status, 0);
  const std::string page = Page("ask.js",
                                "var s = new ActiveXObject('LumbraTest.Sample');\n"
                                "print(s.Ask('Print the card?'), s.Ask('Again?'));\n");
  // The answer file has "yes" and then a blank line. The blank line leaves the second question
  // unanswered, which the page sees as false and the journal marks.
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
  // Each of these exits with status 2: no words, run without a page, an unknown command, an
  // unknown UI, --answers without --ui script, register without a module, and a page file that
  // does not exist.
  const std::vector<std::vector<std::string>> usage = {
      {}, {"run"}, {"bogus"}, {"run", "--ui", "gui", "p.js"}, {"run", "--answers", "a.txt", "p.js"},
      {"register"}, {"run", "missing.js"}};
  for (const auto& args : usage) EXPECT_EQ(Lumbra(args).status, 2) << (args.empty() ? "" : args[0]);

  const Outcome missing = Lumbra({"register", "nothere.so"});
  // A module that will not load is status 3, not a usage mistake.
  EXPECT_EQ(missing.status, 3);
  EXPECT_NE(missing.err.find("The module \"nothere.so\" failed to load."), std::string::npos) << missing.err;
}

TEST_F(Host, AgentOriginsAreAllowedListedAndDenied) {
  // An origin is normalised before it is stored: scheme and host are lower-cased and the trailing
  // slash is dropped.
  EXPECT_EQ(Lumbra({"agent", "allow", "HTTPS://Cards.Example.org/"}).out, "allowed https://cards.example.org\n");
  EXPECT_EQ(Lumbra({"agent", "allow", "http://127.0.0.1:8080", "--unsafe"}).status, 0);
  EXPECT_EQ(Lumbra({"agent", "list"}).out,
            "https://cards.example.org  (your own)\nhttp://127.0.0.1:8080 unsafe  (your own)\n");
  EXPECT_EQ(Lumbra({"agent", "deny", "https://cards.example.org"}).status, 0);
  EXPECT_EQ(Lumbra({"agent", "list"}).out, "http://127.0.0.1:8080 unsafe  (your own)\n");
  // Denying an origin that is not on the list exits 1.
  const Outcome unknown = Lumbra({"agent", "deny", "https://cards.example.org"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("is not on the list"), std::string::npos);
  // Refused as no origin: a bare host, a scheme other than http or https, a path, and a port above
  // 65535.
  for (const char* bad : {"cards.example.org", "ftp://x.example", "https://x.example/path", "https://x.example:99999"}) {
    const Outcome refused = Lumbra({"agent", "allow", bad});
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_NE(refused.err.find("is no origin"), std::string::npos) << bad;
  }
}

// What our own stand-ins need is there from the first command on: the card-design folders.
TEST_F(Host, ANewRootHasTheCardDesignFolders) {
  // Only this read-only query is run, so the value and the folders below must come from the root's
  // creation itself.
  const Outcome projects = Lumbra({"reg", "query", "HKLM\\Software\\Korvel\\Carvix\\Directories", "/v", "Projects"});
  EXPECT_EQ(projects.status, 0) << projects.err;
  EXPECT_NE(projects.out.find("C:\\Carvix\\Projects"), std::string::npos) << projects.out;
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "root/drive_c/Carvix/Projects"));
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "root/drive_c/Carvix/Ini"));
}

TEST_F(Host, SetupPreparesTheWorkstationForThePageAndKeepsWhatTheAdministratorSet) {
  ASSERT_EQ(Lumbra({"reg", "add", "HKLM\\Software\\Korvel\\Carvix\\Directories", "/v", "Projects", "/d",
                    "D:\\Designs", "/f"}).status, 0);
  ASSERT_EQ(Lumbra({"reg", "add", "HKLM\\Software\\Korvel\\Lumbra", "/v", "CardCompletionTimeOut", "/t",
                    "REG_DWORD", "/d", "90", "/f"}).status, 0);
  std::filesystem::create_directories(folder_ / "photos");
  // Setup runs twice to show it can be repeated and reports the same each time.
  for (int run = 0; run < 2; ++run) {
    const Outcome setup = Lumbra({"setup", "http://127.0.0.1:8080", "--cups", "/tmp/office-cups.sock", "--files",
                                  (folder_ / "photos").string()});
    EXPECT_EQ(setup.status, 0) << setup.err;
    EXPECT_NE(setup.out.find("allowed http://127.0.0.1:8080 with the classes not safe for scripting"), std::string::npos)
        << setup.out;
    EXPECT_NE(setup.out.find("card designs are kept in D:\\Designs\n"), std::string::npos) << setup.out;
  }
  // The files folder is stored as its canonical path.
  EXPECT_EQ(Lumbra({"agent", "list"}).out,
            "http://127.0.0.1:8080 unsafe --files " + std::filesystem::canonical(folder_ / "photos").string() + "  (your own)\n");
  // Projects and the time-out keep the administrator's values (0x5a is 90), while setup fills in
  // the values that were not yet set.
  const std::pair<std::vector<std::string>, std::string> expected[] = {
      {{"HKLM\\Software\\Korvel\\Carvix\\Directories", "/v", "Projects"}, "D:\\Designs"},
      {{"HKLM\\Software\\Korvel\\Carvix\\Directories", "/v", "IniFiles"}, "C:\\Carvix\\Ini"},
      {{"HKLM\\Software\\Korvel\\Lumbra", "/v", "CardCompletionStatusOn"}, "0x1"},
      {{"HKLM\\Software\\Korvel\\Lumbra", "/v", "CardCompletionTimeOut"}, "0x5a"},
      {{"HKLM\\Software\\Korvel\\PrintServer", "/v", "CupsServer"}, "/tmp/office-cups.sock"},
  };
  for (const auto& [words, value] : expected) {
    std::vector<std::string> query = {"reg", "query"};
    query.insert(query.end(), words.begin(), words.end());
    const Outcome found = Lumbra(query);
    // words[2] is the value's name, which keeps a failure message short.
    EXPECT_NE(found.out.find(value), std::string::npos) << words[2] << ": " << found.out << found.err;
  }
}

TEST_F(Host, SetupRefusesBadWordsBeforeAnyRootAndReportsASiteThatDoesNotResolveHere) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"setup"}, {"setup", "cards.example.org"}, {"setup", "https://cards.example.org", "--cups"},
           {"setup", "https://cards.example.org", "--printer", "x"}}) {
    const Outcome refused = Lumbra(words);
    EXPECT_EQ(refused.status, 2) << words.size();
    EXPECT_NE(refused.err.find("Usage:\n  lumbra setup"), std::string::npos) << refused.err;
    // A usage mistake is refused before the workstation root is created.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "root")) << refused.err;
  }
  // The components resolve the site's name themselves: a name only the browser knows fails them.
  const Outcome unresolved = Lumbra({"setup", "https://cards.office.invalid"});
  EXPECT_EQ(unresolved.status, 1);
  EXPECT_NE(unresolved.err.find("the site's host cards.office.invalid does not resolve on this workstation"),
            std::string::npos)
      << unresolved.err;
  // Only the name check failed: the origin was still allowed with the classes not safe for
  // scripting.
  EXPECT_EQ(Lumbra({"agent", "list"}).out, "https://cards.office.invalid unsafe  (your own)\n") << "the rest is set up";
  // With --site the components are given a host that resolves here, so setup succeeds.
  const Outcome other_host = Lumbra({"setup", "https://cards.office.invalid", "--site", "127.0.0.1"});
  EXPECT_EQ(other_host.status, 0) << other_host.err;
}

// The administrator's file (LUMBRA_ETC/agent.conf here) comes first: an operator adds origins
// only where it lets them, never widens what it grants, and `list` tells each grant's source.
TEST_F(Host, TheMachineWideSettingsComeBeforeAnOperatorsOwnList) {
  // Lumbra sets LUMBRA_ETC to folder/etc, so this file is the machine-wide settings for every
  // command in the test.
  const std::filesystem::path settings = folder_ / "etc" / "agent.conf";
  std::filesystem::create_directories(settings.parent_path());
  std::ofstream(settings) << "# the office's list\nallow https://office.example files /srv/cards\n";
  const std::string source = "  (machine-wide, " + settings.string() + ")";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;  // part of stdout (status 0) or stderr
  };
  // The cases run in order and build on each other: mine.example must be allowed before the list
  // is checked.
  const Case cases[] = {
      {{"agent", "allow", "https://office.example", "--unsafe"}, 1, "do not give it classes not safe for scripting"},
      {{"agent", "allow", "https://office.example", "--files", "/tmp"}, 1, "do not give it the folder /tmp"},
      {{"agent", "allow", "https://office.example"}, 0, "already"},
      {{"agent", "allow", "https://mine.example"}, 0, "allowed https://mine.example"},
      {{"agent", "list"}, 0, "https://office.example --files /srv/cards" + source + "\nhttps://mine.example  (your own)\n"},
      {{"agent", "deny", "https://office.example"}, 1, "is not on the list of your own origins"},
      {{"agent", "allow", "--system", "https://more.example", "--unsafe"}, 0, "for every user of this workstation"},
  };
  for (const Case& test : cases) {
    const Outcome run = Lumbra(test.args);
    EXPECT_EQ(run.status, test.status) << test.args.back() << run.err;
    EXPECT_NE((test.status == 0 ? run.out : run.err).find(test.said), std::string::npos) << run.out << run.err;
  }
  // --system changed its own line only: the administrator's comment stays.
  EXPECT_EQ(ReadAll(settings), "# the office's list\nallow https://office.example files /srv/cards\nallow https://more.example unsafe\n");

  // From here on the machine-wide file lets operators add no origins, and their own list stays but
  // is shown as not in effect.
  std::ofstream(settings, std::ios::app) << "operators-may-allow no\n";
  const Outcome locked = Lumbra({"agent", "allow", "https://another.example"});
  EXPECT_EQ(locked.status, 1);
  EXPECT_NE(locked.err.find("let operators add no origins"), std::string::npos) << locked.err;
  EXPECT_NE(Lumbra({"agent", "list"}).out.find("https://mine.example  (your own, not in effect: the machine-wide settings let operators add no origins)"),
            std::string::npos);
  EXPECT_EQ(Lumbra({"agent", "deny", "--system", "https://office.example"}).status, 0);
  // deny --system removes only the office's allow line, keeping the comment and the other lines in
  // place.
  EXPECT_EQ(ReadAll(settings), "# the office's list\nallow https://more.example unsafe\noperators-may-allow no\n");

  std::ofstream(settings, std::ios::app) << "allow https://more.example\n";
  const Outcome broken = Lumbra({"agent", "list"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find(settings.string() + ", line 4: https://more.example is allowed on an earlier line already"),
            std::string::npos) << broken.err;
  // The agent does not start on settings it cannot read.
  const Outcome agent = Lumbra({"agent", "--port", "1"}, LUMBRA_BINARY, "", std::chrono::seconds(60));
  EXPECT_EQ(agent.status, 1);
  EXPECT_NE(agent.err.find("the machine-wide settings are wrong: " + settings.string() + ", line 4"), std::string::npos)
      << agent.err;
}

// The browser's half: the managed-policy file for the named origins, or the machine-wide list.
TEST_F(Host, BrowserPolicyNamesTheOriginsForEachBrowser) {
  const Outcome chromium = Lumbra({"agent", "browser-policy", "--browser", "chromium", "HTTPS://Cards.Example.test:8443/"});
  EXPECT_EQ(chromium.status, 0) << chromium.err;
  // The named origin is normalised like agent allow's and appears in both policy lists. stderr
  // names where the file belongs.
  EXPECT_EQ(chromium.out, "{\n  \"LocalNetworkAccessAllowedForUrls\": [\n    \"https://cards.example.test:8443\"\n  ],\n"
                          "  \"LoopbackNetworkAllowedForUrls\": [\n    \"https://cards.example.test:8443\"\n  ]\n}\n");
  EXPECT_NE(chromium.err.find("/etc/chromium/policies/managed/lumbra-agent.json"), std::string::npos) << chromium.err;

  // Without origins the command is refused while the machine-wide list is empty. After an allow
  // --system, that list is used instead.
  const Outcome none = Lumbra({"agent", "browser-policy"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("name the origins"), std::string::npos) << none.err;
  EXPECT_EQ(Lumbra({"agent", "allow", "--system", "https://office.example:8443"}).status, 0);
  const Outcome firefox = Lumbra({"agent", "browser-policy", "--browser", "firefox"});
  EXPECT_EQ(firefox.status, 0) << firefox.err;
  // This browser's policy lists only the host name, without scheme or port.
  EXPECT_NE(firefox.out.find("\"SkipDomains\": [\n        \"office.example\"\n      ]"), std::string::npos) << firefox.out;
  EXPECT_NE(firefox.err.find("policies/policies.json"), std::string::npos) << firefox.err;
  // An unknown browser name is a usage mistake.
  EXPECT_EQ(Lumbra({"agent", "browser-policy", "--browser", "netscape"}).status, 2);
}

TEST_F(Host, AgentOnATakenPortFailsAtOnce) {
  std::string port;
  // The port is held by a listening socket, so the agent's own bind finds it taken.
  const int holder = LoopbackSocket(port);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // At once: an agent that waited for the port would still be running at the bound.
  const Outcome taken = Lumbra({"agent", "--port", port}, LUMBRA_BINARY, "", std::chrono::seconds(20));
  ::close(holder);
  // kRanPastBound means the agent was still running when the 20-second bound killed it.
  ASSERT_NE(taken.status, kRanPastBound) << "the agent still ran after 20 s on a taken port";
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.err, "lumbra agent: port " + port + " is in use\n");
  // A port that is not a number is a usage mistake.
  EXPECT_EQ(Lumbra({"agent", "--port", "http"}).status, 2);
}

// Without a systemd user session: the agent in the background, one per root, its start and
// stop in its log, and a stop that returns once it has ended.
TEST_F(Host, AgentDetachesLogsItsStartAndStopAndStopsWhenAsked) {
  std::string port;
  ::close(LoopbackSocket(port));  // a port free a moment ago

  // With --detach the command returns once the agent runs in the background and has printed where
  // it listens.
  const Outcome started = Lumbra({"agent", "--port", port, "--detach"}, LUMBRA_BINARY, "", std::chrono::seconds(90));
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_NE(started.out.find("started in the background (pid "), std::string::npos) << started.out;
  EXPECT_NE(started.out.find("listening on ws://127.0.0.1:" + port + "/lumbra"), std::string::npos) << started.out;
  // The pid file in the root's run folder is how stop and a second start find the agent.
  const std::string pid = ReadAll(folder_ / "root/run/agent.pid");
  ASSERT_FALSE(pid.empty());
  const pid_t agent = static_cast<pid_t>(std::stol(pid));
  EXPECT_TRUE(Running(agent)) << "the agent runs after its starter returned";

  // A second detached agent for the same root is refused and names the pid of the one running.
  const Outcome again = Lumbra({"agent", "--port", port, "--detach"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("an agent already runs for this workstation root (pid " + std::to_string(agent)),
            std::string::npos)
      << again.err;

  // Stop returns only after the agent has ended, which the Running check below relies on.
  const Outcome stopped = Lumbra({"agent", "stop"}, LUMBRA_BINARY, "", std::chrono::seconds(90));
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "lumbra agent: stopped the agent (pid " + std::to_string(agent) + ")\n");
  EXPECT_FALSE(Running(agent)) << "the agent has ended when stop returns";
  const std::string log = ReadAll(folder_ / "root/run/agent.log");
  // The log must hold the start line, the SIGTERM line and the final stopped line, with the start
  // before the stop.
  const std::size_t start_line = log.find("lumbra agent: started (pid " + std::to_string(agent));
  const std::size_t stopping_line = log.find("lumbra agent: stopping (SIGTERM)");
  const std::size_t stop_line = log.find("lumbra agent: stopped\n");
  EXPECT_NE(start_line, std::string::npos) << log;
  EXPECT_NE(stopping_line, std::string::npos) << log;
  EXPECT_NE(stop_line, std::string::npos) << log;
  EXPECT_LT(start_line, stop_line) << log;

  // With the agent gone, a second stop is refused with status 1.
  const Outcome none = Lumbra({"agent", "stop"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no agent runs in the background"), std::string::npos) << none.err;
  EXPECT_EQ(Lumbra({"agent", "--log", "x.log"}).status, 2) << "--log goes with --detach";
}

TEST_F(Host, AgentInstallsItsUserService) {
  // XDG_CONFIG_HOME goes through the environment words, so the unit file is written under the test
  // folder.
  const Outcome installed = Lumbra({"agent", "install-service"}, LUMBRA_BINARY, "XDG_CONFIG_HOME=" + Quoted((folder_ / "config").string()));
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string unit = ReadAll(folder_ / "config" / "systemd" / "user" / "lumbra-agent.service");
  // The unit runs the canonical path of the binary and carries the root in its environment, so the
  // service uses this root.
  EXPECT_NE(unit.find("ExecStart=" + std::filesystem::canonical(LUMBRA_BINARY).string() + " agent\n"), std::string::npos)
      << unit;
  EXPECT_NE(unit.find("Environment=\"LUMBRA_ROOT=" + (folder_ / "root").string() + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("WantedBy=default.target"), std::string::npos);
  EXPECT_NE(installed.out.find("systemctl --user enable --now lumbra-agent.service"), std::string::npos);
}

// The root exists with others allowed to write. lumbra must refuse it before creating anything
// inside it.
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
  // The watch is added before the child is spawned, so no entry the child makes can appear before
  // it is watched.
  KilledLumbra(const std::string& shell_line, const std::filesystem::path& watched)
      : watch_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    ::inotify_add_watch(watch_, watched.c_str(), IN_CREATE | IN_MOVED_TO);
    const char* argv[] = {"/bin/sh", "-c", shell_line.c_str(), nullptr};
    // A failed spawn leaves pid_ at -1, so KillAtEntry returns false at once and the destructor
    // kills nothing.
    if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  // Kills and reaps a child still running, so no test leaves a lumbra behind.
  ~KilledLumbra() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(watch_);
  }
  // Copies are not allowed: two owners would close the same inotify descriptor and kill the same
  // pid twice.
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
        // Each event counts once. With count 3, a read of two events leaves 1, and the next event
        // sends SIGKILL.
        if (--count == 0) killed = ::kill(pid_, SIGKILL) == 0;
        // An event's size is its fixed header plus the name that follows it, so this steps to the
        // next event in the buffer.
        at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(events + at)->len);
      }
    }
    // Whatever ended the loop, the child is killed and reaped here. pid_ is then -1, so the
    // destructor does nothing more.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return killed;
  }

 private:
  // The inotify descriptor watching the folder for entries created or renamed into it.
  int watch_;
  pid_t pid_ = -1;
};

class HostKilled : public Host {
 protected:
  // exec replaces the shell with lumbra, so the SIGKILL sent to the spawned pid hits lumbra
  // itself.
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
  // Entries left by an interrupted write: names containing ".lumbra-", or exactly
  // ".import-intent".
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
  // Writes a .reg file that sets Value to the given word under all three keys, and names it after
  // that word.
  const auto reg_file = [&](const char* value) {
    std::string text = "Windows Registry Editor Version 5.00\r\n";
    for (const char* key : keys) text += "\r\n[" + std::string(key) + "]\r\n\"Value\"=\"" + value + "\"\r\n";
    return Page(std::string(value) + ".reg", text);
  };
  const std::string old_file = reg_file("old");
  const std::string new_file = reg_file("new");
  bool finished = false;
  // Each step restores "old", then kills the import of "new" at the step-th entry in the registry
  // folder. An import that ends before that entry returns false, which ends the loop.
  for (int step = 1; step < 20 && !finished; ++step) {
    ASSERT_EQ(Lumbra({"reg", "import", old_file}).status, 0);
    finished = !KilledLumbra(Line({"reg", "import", new_file}), RegistryFolder()).KillAtEntry(step);
    std::string seen;
    for (const char* key : keys) {
      const Outcome query = Lumbra({"reg", "query", key, "/v", "Value"});
      // One letter per key: N for new, O for old, ? when neither is found.
      seen += query.out.find("new") != std::string::npos ? 'N' : query.out.find("old") != std::string::npos ? 'O' : '?';
    }
    EXPECT_TRUE(seen == "OOO" || seen == "NNN") << "killed at step " << step << ": " << seen;
    // Checked after the queries, so the starts that ran them have already dealt with any
    // temporaries the killed import left.
    EXPECT_EQ(Temporaries(RegistryFolder()), std::vector<std::string>{}) << "killed at step " << step;
  }
  // If the import was killed at each of the 19 steps, none of them showed a complete import.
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
    // The journal folder must exist for its watch to be added, and making it leaves the root
    // without a registry.
    std::filesystem::create_directories(journal);  // the root is new until it has a registry
    // Each kill must happen, or the step tested nothing.
    EXPECT_TRUE(KilledLumbra(Line({"run", page}, copy), step.folder).KillAtEntry(step.entry))
        << step.folder << " " << step.entry;
    const Outcome next = Lumbra({"run", page}, copy);
    EXPECT_EQ(next.out, "2\n") << step.folder << " " << step.entry << ": " << next.err;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "root")) {
      // The next start must leave no entry starting with ".registry" in the root.
      EXPECT_FALSE(entry.path().filename().string().starts_with(".registry")) << entry.path();
    }
  }
}

// Two runs start at once on a new root: one registers, the other waits for it.
TEST_F(HostKilled, TwoRunsStartingOnANewRootBothFindTheirClass) {
  const std::string page = Page("page.js", "print(new ActiveXObject('LumbraTest.Sample').Add(1));\n");
  const std::string copy = InstallSampleModuleBesideACopy();
  // LUMBRA_ROOT is relative, which works because the shell first changes into the test folder.
  const std::string run = "LUMBRA_ROOT=root " + Quoted(copy) + " run " + page;
  // The first run is put in the background and the second runs in the foreground, so both start on
  // the new root at nearly the same moment. wait then waits for the first.
  ASSERT_EQ(RunCommand("cd " + Quoted(folder_.string()) + " && { " + run + " >one.txt 2>&1 & " + run +
                       " >two.txt 2>&1; wait; }"),
            0);
  EXPECT_EQ(ReadAll(folder_ / "one.txt"), "2\n");
  EXPECT_EQ(ReadAll(folder_ / "two.txt"), "2\n");
}

}  // namespace
}  // namespace lumbra::testing
