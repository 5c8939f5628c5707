/*
 * Keeps a hive in memory as a list of keys with case-insensitive paths, loads it from and saves it
 * to a .reg-format text file in the registry folder. Every change takes FolderLock, an exclusive
 * flock on ".lock" in the folder, and taking it first finishes any multi-hive import a killed
 * process left behind. HiveFile::Load parses the file into sections and applies them in file
 * order. HiveFile::Text turns the keys back into sorted sections under the hive name, and Save
 * replaces the file whole. ApplyToHives changes several hives under one lock: one hive is simply
 * saved; with several, each is written beside its file, an intent file names them, and then each
 * is renamed into place.
 */
#include "platform/base/reg_hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/base/whole_file.h"

namespace lumbra {
namespace {

// Waiting for the lock retries every millisecond for up to ten seconds.
constexpr auto kLockTimeout = std::chrono::seconds(10);
constexpr auto kLockRetry = std::chrono::milliseconds(1);

// "\A\\B\" -> "A\B": empty names between separators carry nothing.
std::string NormalizeKey(std::string_view key) {
  std::string out;
  while (!key.empty()) {
    const auto slash = key.find('\\');
    const std::string_view name = key.substr(0, slash);
    if (!name.empty()) {
      if (!out.empty()) out += '\\';
      out += name;
    }
    if (slash == std::string_view::npos) break;
    key.remove_prefix(slash + 1);
  }
  return out;
}

// True when path lies below key (key "" is the hive, above every other key).
bool IsBelow(std::string_view path, std::string_view key) {
  if (key.empty()) return !path.empty();
  return path.size() > key.size() && path[key.size()] == '\\' && EqualsNoCase(path.substr(0, key.size()), key);
}

// Orders keys so that a parent comes before its children and names sort without case.
std::string SortKey(std::string_view path) {
  std::string key = UpperAnsi(path);
  // 0x01 sorts below every printable character, so "A\B" comes before "A B" and "A-B". With the
  // plain backslash (0x5C), "A-B" would fall between "A" and its child.
  std::replace(key.begin(), key.end(), '\\', '\x01');
  return key;
}

[[noreturn]] void ThrowSystemError(const std::string& what, const std::filesystem::path& path) {
  // Reads errno when called, so it must follow the failing call directly.
  throw RegistryError(what + " " + path.string() + ": " + std::strerror(errno));
}

// Lists, one "temporary<TAB>hive file" line each, the hives of an import of several hives that
// are written and complete beside their files, about to be put in place. It is written only
// once all are complete, so whoever finds it puts them all in place.
constexpr const char* kImportIntent = ".import-intent";

// Puts in place what an import killed between its intent and its last rename left; renames
// already done are skipped. Called under the folder lock.
void FinishInterruptedImport(const std::filesystem::path& folder) {
  const std::filesystem::path intent = folder / kImportIntent;
  std::ifstream in(intent, std::ios::binary);
  // No intent file means there is nothing to finish.
  if (!in) return;
  // Each line is renamed in turn and the intent is removed afterwards. A rename already done fails
  // because its temporary is gone, and that failure is ignored.
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    // Lines without a tab or with a "/" are skipped, so each rename joins two plain names with the
    // folder.
    if (tab == std::string::npos || line.find('/') != std::string::npos) continue;
    ::rename((folder / line.substr(0, tab)).c_str(), (folder / line.substr(tab + 1)).c_str());
  }
  ::unlink(intent.c_str());
}

// An exclusive lock on the registry folder, held for one read-change-write. Taking it first
// completes an import that was cut short.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder) {
    std::error_code error;
    // An error creating the folder is not reported here; a failing open of the lock file below is.
    std::filesystem::create_directories(folder, error);
    const auto path = folder / ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode);
    if (fd_ < 0) ThrowSystemError("cannot open the registry lock", path);
    const auto deadline = std::chrono::steady_clock::now() + kLockTimeout;
    // Non-blocking tries in a loop enforce the deadline. EWOULDBLOCK and EINTR retry, and any
    // other error gives up at once.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        ::close(fd_);
        throw RegistryError("the registry in " + folder.string() + " stayed locked by another process for " +
                            std::to_string(kLockTimeout.count()) + " seconds");
      }
      std::this_thread::sleep_for(kLockRetry);
    }
    // Runs only once the lock is held, so no other process is midway through the renames.
    FinishInterruptedImport(folder);
  }
  // Closing the descriptor releases the flock.
  ~FolderLock() { ::close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// A reader sees the old or the new hive, never half of one; a crash of the machine keeps one.
void ReplaceFile(const std::filesystem::path& target, std::string_view content) {
  if (const std::error_code error = ReplaceFileWhole(target, content, Durability::Machine)) {
    throw RegistryError("cannot replace " + target.string() + ": " + error.message());
  }
}

}  // namespace

// A case-insensitive match replaces the data but keeps the first spelling and position of the
// name. A new name is appended, so file order is kept.
void RegFileKey::SetValue(std::string_view name, const RegValue& value) {
  for (RegFileValue& existing : values) {
    if (EqualsNoCase(existing.name, name)) {
      existing.value = value;
      return;
    }
  }
  values.push_back({std::string(name), value});
}

// Removes the first match. SetValue and Apply keep names unique, so there is at most one.
bool RegFileKey::DeleteValue(std::string_view name) {
  const auto found = std::find_if(values.begin(), values.end(),
                                  [&](const RegFileValue& value) { return EqualsNoCase(value.name, name); });
  if (found == values.end()) return false;
  values.erase(found);
  return true;
}

// keys_ always starts with the hive itself, path "", which Create starts from and Delete refuses
// to remove.
HiveKeys::HiveKeys() { keys_.emplace_back(); }

// A linear search after normalizing: "\software\\x" finds "Software\X".
const RegFileKey* HiveKeys::Find(std::string_view key) const {
  const std::string path = NormalizeKey(key);
  for (const RegFileKey& existing : keys_) {
    if (EqualsNoCase(existing.path, path)) return &existing;
  }
  return nullptr;
}

RegFileKey* HiveKeys::Find(std::string_view key) {
  return const_cast<RegFileKey*>(std::as_const(*this).Find(key));
}

// Walks each prefix: "A\B\C" finds or adds "A", "A\B" and "A\B\C" in that order, so parents come
// before children in keys_. For "" the first search gives npos and the hive itself is returned.
RegFileKey& HiveKeys::Create(std::string_view key) {
  const std::string path = NormalizeKey(key);
  RegFileKey* parent = &keys_.front();
  for (std::size_t end = 0; end != std::string::npos;) {
    end = path.find('\\', end + 1);
    const std::string_view prefix = std::string_view(path).substr(0, end);
    // parent is fetched again on every step because push_back may move the elements. For the same
    // reason, the returned reference holds only until keys_ next changes.
    parent = Find(prefix);
    if (parent == nullptr) {
      RegFileKey created;
      created.path = std::string(prefix);
      keys_.push_back(std::move(created));
      parent = &keys_.back();
    }
  }
  return *parent;
}

bool HiveKeys::Delete(std::string_view key) {
  const std::string path = NormalizeKey(key);
  // The hive itself ("") and a missing key both return false without changing anything.
  if (path.empty() || Find(path) == nullptr) return false;
  std::erase_if(keys_, [&](const RegFileKey& existing) {
    return EqualsNoCase(existing.path, path) || IsBelow(existing.path, path);
  });
  return true;
}

std::vector<std::string> HiveKeys::Children(std::string_view key) const {
  const std::string path = NormalizeKey(key);
  // Skips the key's path and its backslash; at the hive nothing is skipped.
  const std::size_t skip = path.empty() ? 0 : path.size() + 1;
  std::map<std::string, std::string> children;  // by sort key, first spelling wins
  for (const RegFileKey& existing : keys_) {
    if (!IsBelow(existing.path, path)) continue;
    const std::string_view rest = std::string_view(existing.path).substr(skip);
    const std::string name(rest.substr(0, rest.find('\\')));
    // Deeper descendants and spellings that differ only in case give one entry: under "A", both
    // "A\B\C" and "A\b" yield one child, spelled as first met in keys_.
    children.emplace(SortKey(name), name);
  }
  std::vector<std::string> names;
  for (auto& [sort_key, name] : children) names.push_back(std::move(name));
  return names;
}

std::vector<RegFileKey> HiveKeys::Subtree(std::string_view key) const {
  const std::string path = NormalizeKey(key);
  std::vector<RegFileKey> subtree;
  for (const RegFileKey& existing : keys_) {
    if (EqualsNoCase(existing.path, path) || IsBelow(existing.path, path)) subtree.push_back(existing);
  }
  // Copies sorted by SortKey, which puts every parent before its children.
  std::stable_sort(subtree.begin(), subtree.end(),
                   [](const RegFileKey& a, const RegFileKey& b) { return SortKey(a.path) < SortKey(b.path); });
  return subtree;
}

void HiveKeys::Apply(const RegFileKey& change) {
  if (change.remove) {
    // A removal section deletes the key with its whole subtree.
    Delete(change.path);
    return;
  }
  RegFileKey& key = Create(change.path);
  // One index for the whole section: a hive file holds many values per key.
  std::unordered_map<std::string, std::size_t> positions;
  for (std::size_t i = 0; i < key.values.size(); ++i) positions.emplace(UpperAnsi(key.values[i].name), i);
  for (const RegFileValue& value : change.values) {
    // emplace returns the existing index when the name is already there. Otherwise it records the
    // current size, which the push_back fills. A name repeated within the section updates its
    // first entry.
    const auto [found, added] = positions.emplace(UpperAnsi(value.name), key.values.size());
    if (added) {
      key.values.push_back(value);
    } else {
      key.values[found->second].value = value.value;
    }
  }
  // Entries whose value tests false mark a deletion: they are stored like the rest and then all
  // erased in one pass.
  std::erase_if(key.values, [](const RegFileValue& value) { return !value.value; });
}

HiveFile::HiveFile(std::filesystem::path folder, Hive hive)
    : folder_(std::move(folder)), hive_(hive), path_(folder_ / (std::string(HiveName(hive)) + ".reg")) {}

HiveKeys HiveFile::Load() const {
  HiveKeys keys;
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    // A missing file is an empty hive holding only the root; a file that exists but cannot be
    // opened raises RegistryError with errno.
    if (!std::filesystem::exists(path_)) return keys;
    ThrowSystemError("cannot read", path_);
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::string source = path_.string();
  const std::string_view hive_name = HiveName(hive_);
  for (RegFileKey& section : ParseRegText(text.str(), source)) {
    const std::string_view path = section.path;
    if (!EqualsNoCase(path.substr(0, path.find('\\')), hive_name)) {
      throw RegistryError(source + ": line " + std::to_string(section.line) + ": the key is not in " +
                          std::string(hive_name));
    }
    // "HKEY_CURRENT_USER\Software" becomes "Software", and the hive name alone becomes "".
    section.path = path.size() > hive_name.size() ? std::string(path.substr(hive_name.size() + 1)) : "";
    // Applied in file order, so a later section overrides an earlier one.
    keys.Apply(section);
  }
  return keys;
}

bool HiveFile::Update(const std::function<bool(HiveKeys&)>& change) const {
  // The lock spans load, change and save, so no other writer interleaves between the read and the
  // write.
  const FolderLock lock(folder_);
  HiveKeys keys = Load();
  // When change returns false the file is not rewritten.
  if (!change(keys)) return false;
  Save(keys);
  return true;
}

void HiveFile::Save(const HiveKeys& keys) const { ReplaceFile(path_, Text(keys)); }

std::string HiveFile::Text(const HiveKeys& keys) const {
  std::vector<RegFileKey> sections = keys.Subtree("");
  // Subtree("") begins with the hive itself; it is dropped when it has no values, so no bare hive
  // section is written.
  if (sections.front().values.empty()) sections.erase(sections.begin());
  const std::string hive_name(HiveName(hive_));
  for (RegFileKey& section : sections) {
    section.path = section.path.empty() ? hive_name : hive_name + '\\' + section.path;
  }
  return FormatRegText(sections);
}

void ApplyToHives(const std::filesystem::path& folder, const std::vector<std::pair<Hive, RegFileKey>>& changes) {
  const FolderLock lock(folder);
  std::vector<std::pair<HiveFile, HiveKeys>> touched;
  for (const auto& [hive, change] : changes) {
    // Each hive is loaded once, on its first change, and every later change to it builds on that
    // copy.
    auto found = std::find_if(touched.begin(), touched.end(),
                              [hive = hive](const auto& entry) { return entry.first.hive_ == hive; });
    if (found == touched.end()) {
      HiveFile file(folder, hive);
      HiveKeys keys = file.Load();
      touched.emplace_back(std::move(file), std::move(keys));
      found = touched.end() - 1;
    }
    found->second.Apply(change);
  }
  // One hive needs no intent: a single whole-file replacement is already all or nothing.
  if (touched.size() == 1) {
    touched.front().first.Save(touched.front().second);
    return;
  }
  // Every hive or none: all are written and on the disk before the intent names them, and only
  // then put in place, by us or, after a crash, by whoever takes the lock next.
  std::vector<ReplacementFile> prepared;
  std::string intent;
  for (const auto& [file, keys] : touched) {
    std::error_code error;
    std::optional<ReplacementFile> hive = ReplacementFile::Create(file.path_, error);
    if (hive && !(error = hive->Write(file.Text(keys)))) error = hive->Finish(Durability::Machine);
    // Any failure here throws before the intent exists, so no hive is put in place.
    if (error) throw RegistryError("cannot replace " + file.path_.string() + ": " + error.message());
    // Plain file names, which FinishInterruptedImport joins with the folder again.
    intent += hive->Temporary().filename().string() + '\t' + file.path_.filename().string() + '\n';
    prepared.push_back(std::move(*hive));
  }
  // The intent is on the disk before the first rename, so a process killed during the renames
  // leaves a list the next lock holder completes.
  if (const std::error_code error = ReplaceFileWhole(folder / kImportIntent, intent, Durability::Machine)) {
    throw RegistryError("cannot write " + (folder / kImportIntent).string() + ": " + error.message());
  }
  for (ReplacementFile& hive : prepared) {
    // When a commit fails and throws, the intent stays, and the next holder of the lock completes
    // the remaining renames.
    if (const std::error_code error = hive.Commit(Durability::Machine)) {
      throw RegistryError("cannot replace " + hive.Target().string() + ": " + error.message());
    }
  }
  ::unlink((folder / kImportIntent).c_str());
}

void RecoverRegistryFolder(const std::filesystem::path& folder, const std::function<void()>& while_locked) {
  // Constructing the lock finishes any interrupted import before while_locked runs, and the lock
  // is held until it returns.
  const FolderLock lock(folder);
  while_locked();
}

}  // namespace lumbra
