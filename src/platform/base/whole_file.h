#pragma once
// Replacing a file whole. Files that another process, page or run may read while we change
// them (fetched design files, capture pictures, downsized photos and their backups, registry
// hives, uploads) are never rewritten in place: the new bytes go to a temporary beside the file,
// which is renamed over it in one step. A reader opens the old file or the new one, never half
// of either; of two writers of one name, the last complete one wins; a crash leaves the old file.
//
// The temporary is made in the folder the target's name resolves to, opened once (for a name a
// page gave, by the file layer, beneath the page's folders: page_folders.h), and every later
// step (creating it, renaming it over the target, removing it) is relative to that folder's
// descriptor: whatever happens to the names meanwhile, nothing lands elsewhere.
//
// A temporary is named ".NAME.lumbra-PID-START-N.tmp" (START: when its writer process started,
// which tells a reused pid apart), so that a later start can tell whose it is and remove those
// of a writer that no longer runs. Each is also noted in the process's journal folder, when one
// is set, so that the sweep finds temporaries wherever a page had them written.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/page_folders.h"

namespace lumbra {

// Whether the data must survive a crash of the machine (fsync before the rename), or only a
// crash of the process.
enum class Durability { Process, Machine };

class ReplacementFile {
 public:
  // Prepares the replacement of `target`, a host path of the workstation's own (its registry
  // hives, the site's uploads, the production application's pictures), whose folder is opened by
  // that path, never beneath a page's folders. A name a page gave goes through
  // FileSystem::CreateReplacement instead. Errors: the errno of opening the folder,
  // errc::is_a_directory for a folder, kNotRegularFileError for a pipe, a device or a socket,
  // errc::permission_denied when the target is read-only (IsReadOnlyMode) or not ours to write,
  // or is a link that leads where the file layer does not go; otherwise the errno of creating the
  // temporary. The new file gets `mode`; without one it keeps the mode of the file it replaces,
  // or gets kNewFileMode.
  static std::optional<ReplacementFile> Create(const std::filesystem::path& target, std::error_code& error,
                                               std::optional<mode_t> mode = std::nullopt);
  // The same in `folder` (O_PATH), which the file layer opened for the target's last name,
  // `name`; `target` is the host path, for messages and the journal.
  static std::optional<ReplacementFile> CreateIn(FileDescriptor folder, std::string name,
                                                 const std::filesystem::path& target, std::error_code& error,
                                                 std::optional<mode_t> mode = std::nullopt);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // A replacement never committed is removed: nothing is left behind.
  ~ReplacementFile();

  std::error_code Write(std::string_view bytes);
  // Ends the writing: the temporary is complete (and on the disk, for Durability::Machine) but
  // not yet in place. For a change of several files, which are all finished before any is
  // committed.
  std::error_code Finish(Durability durability);
  // Puts the written bytes in place of the target, finishing them first when that is not done.
  // The temporary is gone afterwards either way.
  std::error_code Commit(Durability durability);

  // A name a page gave: the commit goes in the page's activity record as a file written.
  void RecordAsPageWrite() { page_write_ = true; }

  const std::filesystem::path& Target() const { return target_; }
  // The temporary's host path, for the workstation's own use (the site splits an upload from it).
  std::filesystem::path Temporary() const { return target_.parent_path() / temporary_; }
  // The temporary, open for writing until Finish: for what Write does not do (a copy's bytes, an
  // extended attribute).
  int Descriptor() const { return file_.Get(); }

 private:
  ReplacementFile(std::filesystem::path target, FileDescriptor folder, std::string name, std::string temporary,
                  FileDescriptor file);
  void Abandon();

  std::filesystem::path target_;
  FileDescriptor folder_;  // where the target's name resolved, O_PATH
  std::string name_;       // the target's name in it
  std::string temporary_;  // the temporary's name in it; empty once committed or abandoned
  FileDescriptor file_;    // the temporary, until it is finished
  bool page_write_ = false;
};

// The whole of it in one call, for a file of the workstation's own (Create): `target` holds
// `bytes` afterwards, or is as it was.
std::error_code ReplaceFileWhole(const std::filesystem::path& target, std::string_view bytes, Durability durability);

// Notes every temporary this process makes in `journal` (created when missing), so that a later
// SweepAbandonedTemporaries finds it wherever it is. Set once, at the start of a program.
void SetTemporaryJournal(const std::filesystem::path& journal);

// Removes the temporaries whose writer process no longer runs: those noted in `journal`, and
// those in each of `folders` (not below them). Temporaries of running writers stay. Failures are
// ignored: what cannot be removed now is tried again at the next start.
void SweepAbandonedTemporaries(const std::filesystem::path& journal,
                               std::initializer_list<std::filesystem::path> folders = {});

// Whether a name is one of our temporaries (of any writer).
bool IsReplacementTemporaryName(std::string_view name);

}  // namespace lumbra
