// Files replaced whole: what readers meet while writers race, what a refused or abandoned
// replacement leaves, and what the sweep at a start removes after a writer was killed.
#include "platform/base/whole_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "platform/base/files.h"
#include "platform/base/page_folders.h"
#include "race.h"
#include "temp_root.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns a folder's file names sorted, so tests can compare a folder's contents without depending
// on directory order and can see any temporary left behind.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A capture picture moved into place by two captures at once, as the capture run moves it.
TEST(WholeFile, ACopiedPictureIsAlwaysWholeToItsReader) {
  // Two captures copy different pictures onto photo.jpg at once while a reader checks that every
  // read finds one picture whole, never a mix or a part.
  testing::TempRoot root;
  const std::string pictures[] = {std::string(300'000, 'a'), std::string(120'000, 'b')};
  root.Write("drive_c/capture/first.jpg", pictures[0]);
  root.Write("drive_c/capture/second.jpg", pictures[1]);
  const FileSystem files(root.Path());
  const fs::path target = root.Path() / "drive_c" / "capture" / "photo.jpg";
  // Each capture beneath its page's folders, as the agent runs it.
  const std::vector<fs::path> state = {root.Path() / "system", root.Path() / "registry", root.Path() / "run"};
  PageFolders pages[] = {PageFolders({root.Path() / "drive_c"}, state, root.Path() / "drive_c"),
                         PageFolders({target.parent_path()}, state, target.parent_path())};
  const testing::RaceOutcome race = testing::RaceTwoWritersAndAReader(
      [&](int writer) {
        // Each writer installs its own PageFolders for the length of its copy, so the two copies
        // resolve their Windows paths through different folder sets.
        const ScopedPageFolders installed(&pages[writer]);
        files.Copy(writer == 0 ? "C:\\capture\\first.jpg" : "C:\\capture\\second.jpg", "C:\\capture\\photo.jpg", false);
      },
      testing::WholeVersionCheck(target, {pictures[0], pictures[1]}, "a picture"), 2s);
  // An empty complaint means the reader never saw a mixed or partial picture; the counts help
  // explain a failure.
  EXPECT_EQ(race.complaint, "") << race.reads << " reads, " << race.writes << " writes";
  // More than two writes means replacements were repeated while the reader was running.
  EXPECT_GT(race.writes, 2);
  // Only the three pictures remain, so no copy left a temporary in the folder.
  EXPECT_EQ(Entries(target.parent_path()), (std::vector<std::string>{"first.jpg", "photo.jpg", "second.jpg"}));
}

TEST(WholeFile, ARefusedOrAbandonedReplacementLeavesEverythingAsItWas) {
  testing::TempRoot root;
  const fs::path folder = root.Path() / "files";
  fs::create_directories(folder / "folder");
  // A named pipe is not a regular file, so a replacement of it is refused with
  // kNotRegularFileError.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  root.Write("files/locked.txt", "locked");
  // With only owner_read, replacing locked.txt is refused with permission_denied.
  fs::permissions(folder / "locked.txt", fs::perms::owner_read);
  root.Write("files/kept.txt", "old");
  // kept.txt gets mode 0640, so the end of the test can check that a replacement keeps it.
  fs::permissions(folder / "kept.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::vector<std::string> before = Entries(folder);

  struct Case {
    const char* name;
    std::error_code error;
  };
  // Each refusal must return exactly its own error code, and none may create or change a file.
  for (const Case& refused : {Case{"folder", std::make_error_code(std::errc::is_a_directory)},
                              Case{"pipe", std::error_code(kNotRegularFileError, std::generic_category())},
                              Case{"locked.txt", std::make_error_code(std::errc::permission_denied)},
                              Case{"missing/new.txt", std::make_error_code(std::errc::no_such_file_or_directory)}}) {
    EXPECT_EQ(ReplaceFileWhole(folder / refused.name, "new", Durability::Process), refused.error) << refused.name;
  }
  {
    std::error_code error;
    // This replacement is written in part and then dropped when it leaves the scope without being
    // committed. Write returns an error code, so false means the write succeeded.
    std::optional<ReplacementFile> abandoned = ReplacementFile::Create(folder / "kept.txt", error);
    ASSERT_TRUE(abandoned) << error.message();
    ASSERT_FALSE(abandoned->Write("half of a new"));
    EXPECT_TRUE(IsReplacementTemporaryName(abandoned->Temporary().filename().string()));
  }
  // Leaving the scope above removed the abandoned temporary, so the folder holds the same names as
  // before.
  EXPECT_EQ(Entries(folder), before);
  EXPECT_EQ(testing::ReadAll(folder / "locked.txt"), "locked");
  EXPECT_EQ(testing::ReadAll(folder / "kept.txt"), "old");

  // A committed replacement keeps the mode of the file it replaced; a new file is the owner's.
  EXPECT_FALSE(ReplaceFileWhole(folder / "kept.txt", "new", Durability::Machine));
  EXPECT_FALSE(ReplaceFileWhole(folder / "fresh.txt", "fresh", Durability::Process));
  EXPECT_EQ(testing::ReadAll(folder / "kept.txt"), "new");
  // The committed replacement kept kept.txt's mode of 0640.
  EXPECT_EQ(fs::status(folder / "kept.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A file that did not exist before is created with mode 0600.
  EXPECT_EQ(fs::status(folder / "fresh.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A writer killed in the middle of its replacements: the next start removes its temporaries,
// where the journal noted them and in the folders it sweeps, and leaves a running writer's.
TEST(WholeFile, TheSweepRemovesTheTemporariesOfAKilledWriterOnly) {
  testing::TempRoot root;
  const fs::path journal = root.Path() / "run" / "writing";
  const fs::path noted = root.Path() / "photos";
  const fs::path swept = root.Path() / "registry";
  fs::create_directories(noted);
  fs::create_directories(swept);
  root.Write("photos/photo.jpg", "original");

  // The child notes its temporaries in the journal, starts two replacements and kills itself with
  // SIGKILL, so no destructor can remove them. _exit(1) runs only if a step failed, and the parent
  // then reports it.
  const pid_t writer = ::fork();
  if (writer == 0) {
    SetTemporaryJournal(journal);
    std::error_code error;
    auto photo = ReplacementFile::Create(noted / "photo.jpg", error);
    auto hive = ReplacementFile::Create(swept / "HKEY_CURRENT_USER.reg", error);
    if (photo && hive && !photo->Write("half") && !hive->Write("half")) ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer did not get as far as its kill";
  // photos holds photo.jpg plus the killed writer's temporary, and registry holds only the hive's
  // temporary.
  ASSERT_EQ(Entries(noted).size(), 2u);
  ASSERT_EQ(Entries(swept).size(), 1u);

  std::error_code error;
  // This process's own open replacement is a running writer's temporary, and the sweep must leave
  // it.
  std::optional<ReplacementFile> running = ReplacementFile::Create(swept / "HKEY_LOCAL_MACHINE.reg", error);
  ASSERT_TRUE(running);
  SweepAbandonedTemporaries(journal, {swept});
  EXPECT_EQ(Entries(noted), std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(testing::ReadAll(noted / "photo.jpg"), "original");
  EXPECT_EQ(Entries(swept), std::vector<std::string>{running->Temporary().filename()});
  // The sweep also empties the journal folder.
  EXPECT_TRUE(Entries(journal).empty());
}

}  // namespace
}  // namespace lumbra
