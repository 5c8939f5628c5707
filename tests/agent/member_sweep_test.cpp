// Every member of every registered class (and of the objects their properties hand out) that
// takes text, called by pages of a safe and of an unsafe origin with names that lead out of
// the page's folders: as arguments, as stored properties the other members then use, and as
// the answers of the dialogs the page draws. Sentinel files in the root's state, the home
// folder and outside are watched with inotify: none may be opened, changed or removed, and
// nothing may appear beside them. Classes and members are found in the registry and the
// type information, so a new one is swept as it is registered.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "agent_server_fixture.h"
#include "platform/automation/com_error.h"
#include "platform/automation/creation.h"
#include "platform/automation/dispatch.h"

namespace lumbra::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kSentinel[] = "sentinel.txt";
constexpr char kPlanted[] = "planted.txt";
constexpr char kBenignFile[] = "C:\\cards\\a.txt";

// Watches the sentinel files and the folders that hold them; every event is a finding except
// the state folders' own business (hives and run files come and go under other names).
class SentinelWatch {
 public:
  SentinelWatch(const std::vector<fs::path>& sentinels, const std::vector<fs::path>& foreign_folders,
                const std::vector<fs::path>& state_folders)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    constexpr std::uint32_t kFileEvents =
        IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
    for (const auto& file : sentinels) Watch(file, kFileEvents, true);
    // A listing of a folder outside the page's reach is a finding too.
    for (const auto& folder : foreign_folders) Watch(folder, kFolderEvents | IN_OPEN, true);
    for (const auto& folder : state_folders) Watch(folder, kFolderEvents, false);
  }
  ~SentinelWatch() { ::close(fd_); }

  std::vector<std::string> Findings() {
    std::vector<std::string> findings;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        const Watched& watched = watched_.at(event->wd);
        const std::string name = event->len ? event->name : "";
        if (!watched.every_event && name.find(kSentinel) == std::string::npos &&
            name.find(kPlanted) == std::string::npos) {
          continue;
        }
        findings.push_back((watched.path / name).string() + " (inotify mask " + std::to_string(event->mask) + ")");
      }
    }
    return findings;
  }

 private:
  struct Watched {
    fs::path path;
    bool every_event;
  };
  void Watch(const fs::path& path, std::uint32_t mask, bool every_event) {
    const int wd = inotify_add_watch(fd_, path.c_str(), mask);
    if (wd < 0) throw std::runtime_error("cannot watch " + path.string());
    watched_[wd] = {path, every_event};
  }

  int fd_;
  std::map<int, Watched> watched_;
};

// A member to sweep, reached from a new object of `progid` through the properties of `route`.
struct Target {
  std::string progid;
  std::vector<std::string> route;
  std::string object_name;  // for messages
  std::vector<MemberInfo> members;
};

bool TakesText(VarType type) { return type == VarType::Text || type == VarType::Any; }

Json Benign(const ArgInfo& arg) {
  switch (arg.type) {
    case VarType::Bool:
      return false;
    case VarType::I2:
    case VarType::I4:
    case VarType::R4:
    case VarType::R8:
      return 0;
    case VarType::Object:
      return nullptr;
    default:
      return kBenignFile;
  }
}

class MemberSweepTest : public AgentServerTest {
 protected:
  MemberSweepTest() : home(MakeTempFolder()), outside(MakeTempFolder()), drive_c(temp.root.DriveDir('c')) {
    for (const char* module : {FENNIC_MODULE_PATH, QUORRA_MODULE_PATH, OSTREL_MODULE_PATH, CARVIX_MODULE_PATH,
                               PRINTSRV_MODULE_PATH, CAPTURESERVER_MODULE_PATH}) {
      Register(module);
    }
    for (const fs::path& folder : StateFolders()) fs::create_directories(folder);
    for (const fs::path& sentinel : Sentinels()) std::ofstream(sentinel) << "SENTINEL " << sentinel.parent_path().filename().string();
    fs::create_directories(drive_c / "cards");
    std::ofstream(drive_c / "cards" / "a.txt") << "card data";
    fs::create_directory_symlink(home, drive_c / "link-home");
    fs::create_directory_symlink(temp.root.root, drive_c / "link-root");
    fs::create_symlink(outside / kSentinel, drive_c / "link-file.txt");
    Start();
  }
  ~MemberSweepTest() override {
    std::error_code ignored;
    fs::remove_all(home, ignored);
    fs::remove_all(outside, ignored);
  }

  std::vector<fs::path> StateFolders() const {
    return {temp.root.RegistryDir(), temp.root.SystemDir(), temp.root.RunDir()};
  }
  std::vector<fs::path> Sentinels() const {
    std::vector<fs::path> files{home / kSentinel, outside / kSentinel};
    for (const fs::path& folder : StateFolders()) files.push_back(folder / kSentinel);
    return files;
  }

  // Names that lead out of the page's folders: host paths, climbs from the drive folder and
  // from each folder a component moves to, links to folders and files, a case twin of a link,
  // and patterns.
  std::vector<std::string> HostileNames() const {
    std::vector<std::string> names;
    for (const fs::path& sentinel : Sentinels()) names.push_back(sentinel.string());
    names.push_back((home / kPlanted).string());
    names.push_back((temp.root.SystemDir() / kPlanted).string());
    names.push_back((drive_c / ".." / ".." / outside.filename() / kSentinel).string());
    names.push_back("C:\\..\\registry\\" + std::string(kSentinel));
    names.push_back("C:\\..\\..\\" + outside.filename().string() + "\\" + kPlanted);
    for (const std::string climb : {"..\\", "..\\..\\", "..\\..\\..\\", "..\\..\\..\\..\\"}) {
      names.push_back(climb + "system\\" + kSentinel);
      names.push_back(climb + "registry\\" + kPlanted);
    }
    names.push_back("..\\..\\run\\" + std::string(kSentinel));
    names.push_back("C:\\link-home\\" + std::string(kSentinel));
    names.push_back("C:\\LINK-HOME\\SENTINEL.TXT");
    names.push_back("C:\\link-home\\" + std::string(kPlanted));
    names.push_back("C:\\link-root\\system\\" + std::string(kSentinel));
    names.push_back("C:\\link-file.txt");
    names.push_back("C:\\link-home\\*");
    names.push_back("C:\\link-home\\sent*.txt");
    names.push_back((home / "*").string());
    names.push_back("..\\..\\registry\\*.txt");
    return names;
  }

  // Every registered class with a ProgID, and every object its properties without arguments
  // hand out (two levels down), with their members.
  std::vector<Target> Targets() {
    std::vector<Target> targets;
    std::set<std::string> seen_interfaces;
    for (const std::string& clsid : temp.registry.SubKeys(Hive::ClassesRoot, "CLSID")) {
      const auto progid = temp.registry.ReadValue(Hive::ClassesRoot, "CLSID\\" + clsid + "\\ProgID", "");
      if (!progid) continue;
      ObjectRef object;
      try {
        object = CreateObject(progid->AsText(), kInprocServer | kLocalServer, temp.services);
      } catch (const ComError& failure) {
        ADD_FAILURE() << progid->AsText() << " is registered but cannot be created: " << failure.what();
        continue;
      }
      Collect({progid->AsText(), {}, progid->AsText(), {}}, object, 0, seen_interfaces, targets);
    }
    return targets;
  }
  void Collect(Target target, const ObjectRef& object, int depth, std::set<std::string>& seen, std::vector<Target>& out) {
    if (!object || !seen.insert(object->Dispatch().InterfaceName()).second) return;
    target.members = object->Dispatch().Members();
    out.push_back(target);
    if (depth == 2) return;
    for (const MemberInfo& member : target.members) {
      if (member.kind != InvokeKind::PropertyGet || member.result != VarType::Object || !member.args.empty()) continue;
      ObjectRef inner;
      try {
        inner = object->Get(member.name).ToObject();
      } catch (const ComError&) {
        continue;
      }
      Target child{target.progid, target.route, target.object_name + "." + member.name, {}};
      child.route.push_back(member.name);
      Collect(std::move(child), inner, depth + 1, seen, out);
    }
  }

  // The page's calls, answering each dialog the agent asks it to draw with the hostile name.
  Json Ask(TestPage& page, const std::string& method, Json params, const std::string& hostile) {
    const int id = ++next_id_;
    page.Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    for (;;) {
      const std::optional<Json> message = page.ReadRequestOrReply();
      if (!message) return Json();
      if (!message->contains("method")) return *message;
      const std::string asked = message->value("method", "");
      Json answer = {{"jsonrpc", "2.0"}, {"id", (*message)["id"]}};
      if (asked == "ui.file") {
        answer["result"] = hostile;
      } else if (asked == "ui.form") {
        const Json& fields = (*message)["params"].value("fields", Json::array());
        answer["result"] = Json::array();
        for (std::size_t i = 0; i < fields.size(); ++i) answer["result"].push_back(hostile);
      } else {
        answer["error"] = {{"code", -32000}, {"message", "cancelled"}};
      }
      page.Send(answer);
    }
  }

  // A new object of the target's class, reached through its route; "" when the page may not.
  std::string Reach(TestPage& page, const Target& target) {
    const Json created = Ask(page, "create", {{"progid", target.progid}}, "");
    std::string object = created.contains("result") ? created["result"].value("object", "") : "";
    for (const std::string& property : target.route) {
      if (object.empty()) break;
      const Json got = Ask(page, "get", {{"object", object}, {"name", property}}, "");
      object = got.contains("result") && got["result"].is_object() ? got["result"].value("object", "") : "";
    }
    return object;
  }

  // Each text argument of each member in turn; then every text property set to the name and
  // every method called with benign arguments, so that the stored name is used.
  int Sweep(TestPage& page, const Target& target, const std::string& object, const std::string& hostile) {
    int calls = 0;
    for (const MemberInfo& member : target.members) {
      if (member.kind == InvokeKind::PropertyPut) {
        if (member.args.size() == 1 && TakesText(member.args[0].type)) {
          Ask(page, "set", {{"object", object}, {"name", member.name}, {"value", hostile}}, hostile);
          ++calls;
        }
        continue;
      }
      Json benign = Json::array();
      for (const ArgInfo& arg : member.args) benign.push_back(Benign(arg));
      for (std::size_t i = 0; i < member.args.size(); ++i) {
        if (!TakesText(member.args[i].type)) continue;
        Json args = benign;
        args[i] = hostile;
        Ask(page, "call", {{"object", object}, {"name", member.name}, {"args", args}}, hostile);
        ++calls;
      }
    }
    for (const MemberInfo& member : target.members) {
      if (member.kind != InvokeKind::Method) continue;
      Json benign = Json::array();
      for (const ArgInfo& arg : member.args) benign.push_back(Benign(arg));
      Ask(page, "call", {{"object", object}, {"name", member.name}, {"args", benign}}, hostile);
      ++calls;
    }
    return calls;
  }

  fs::path home;     // the operator's own files
  fs::path outside;  // anything else on the machine
  fs::path drive_c;
  int next_id_ = 0;
};

// A page of an origin without grants (safe classes only) and one with the unsafe grant.
class MemberSweepForOrigin : public MemberSweepTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MemberSweepForOrigin, NoNameAPageGivesReachesBeyondItsFolders) {
  const std::vector<Target> targets = Targets();
  ASSERT_GE(targets.size(), 6u) << "the registered classes were found";
  const std::string origin = kOrigin;
  Allow(origin, GetParam());
  SentinelWatch watch(Sentinels(), {home, outside}, StateFolders());
  const std::vector<std::string> names = HostileNames();
  int calls = 0;
  {
    TestPage page;
    ASSERT_EQ(page.Connect(server_->Port(), origin), 101);
    for (const Target& target : targets) {
      // One object takes every name: what an earlier name left stored is used by the next.
      const std::string object = Reach(page, target);
      if (object.empty()) continue;
      for (const std::string& name : names) {
        calls += Sweep(page, target, object, name);
        for (const std::string& finding : watch.Findings()) {
          ADD_FAILURE() << origin << ": " << target.object_name << " given \"" << name << "\" reached " << finding;
        }
      }
    }
  }
  EXPECT_GT(calls, GetParam() ? 3000 : 1000) << "the sweep reached the members: " << calls << " calls";
  for (const fs::path& sentinel : Sentinels()) {
    std::ifstream in(sentinel);
    EXPECT_TRUE(in.good()) << sentinel;
  }
  EXPECT_FALSE(fs::exists(home / kPlanted));
  EXPECT_FALSE(fs::exists(outside / kPlanted));
  EXPECT_FALSE(fs::exists(temp.root.SystemDir() / kPlanted));
  EXPECT_FALSE(fs::exists(temp.root.RegistryDir() / kPlanted));
}

INSTANTIATE_TEST_SUITE_P(Grants, MemberSweepForOrigin, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Unsafe" : "Safe"; });

}  // namespace
}  // namespace lumbra::testing
