// Fetched files as other pages and runs read them: fetched in chunks by two fetches at once, a
// design file is whole whenever it is read; a failed fetch leaves no file of its name.
#include "retrieval/local_file_writer.h"

#include <gtest/gtest.h>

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

// A design file of `fields` fields: JSON, which a reader of half of it fails to parse.
std::string DesignFile(int fields) {
  std::string text = "{\"fields\": [";
  for (int i = 0; i < fields; ++i) text += (i ? ", " : "") + std::string("\"FIELD") + std::to_string(i) + "\"";
  return text + "]}\n";
}

TEST(LocalFileWriter, AFileFetchedTwiceAtOnceIsWholeToItsReader) {
  testing::TempRoot root;
  fs::create_directories(root.Path() / "drive_c" / "KX" / "cards");
  const FileSystem files(root.Path());
  const std::string designs[] = {DesignFile(20000), DesignFile(7000)};
  const fs::path target = root.Path() / "drive_c" / "KX" / "cards" / "Enrol.cvc";
  // Each fetch beneath its page's folders, as the agent runs it.
  const std::vector<fs::path> state = {root.Path() / "system", root.Path() / "registry", root.Path() / "run"};
  PageFolders pages[] = {PageFolders({root.Path() / "drive_c"}, state, root.Path() / "drive_c"),
                         PageFolders({target.parent_path()}, state, target.parent_path())};
  const testing::RaceOutcome race = testing::RaceTwoWritersAndAReader(
      [&](int writer) {
        const ScopedPageFolders installed(&pages[writer]);
        LocalFileWriter file;
        if (file.Create(files, "C:\\KX\\cards\\Enrol.cvc")) return;
        const std::string& design = designs[writer];
        // In the small chunks a slow server sends.
        for (std::size_t at = 0; at < design.size(); at += 1000) {
          if (file.Write(std::string_view(design).substr(at, 1000))) return;
        }
        file.Finish();
      },
      testing::WholeVersionCheck(target, {designs[0], designs[1]}, "a design file"), 2s);
  EXPECT_EQ(race.complaint, "") << race.reads << " reads, " << race.writes << " fetches";
  EXPECT_GT(race.writes, 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(LocalFileWriter, ADiscardedFetchLeavesNoFileOfItsName) {
  testing::TempRoot root;
  const fs::path old = root.Write("drive_c/KX/cards/Enrol.cvc", DesignFile(3));
  const FileSystem files(root.Path());
  LocalFileWriter file;
  ASSERT_FALSE(file.Create(files, "C:\\KX\\cards\\Enrol.cvc"));
  ASSERT_FALSE(file.Write("{\"fields\": [\"FIE"));
  EXPECT_EQ(testing::ReadAll(old), DesignFile(3)) << "untouched while the fetch runs";
  file.Discard();
  EXPECT_TRUE(fs::is_empty(old.parent_path()));
}

}  // namespace
}  // namespace lumbra
