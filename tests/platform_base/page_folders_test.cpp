// The file layer while a page's call runs: every operation resolves its name beneath the
// page's folders when it acts, so no spelling, stored name or swapped link leads out, and a
// refusal looks the same whether or not anything is there.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/base/files.h"
#include "platform/base/page_folders.h"
#include "temp_root.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;

const std::error_code kDenied = std::make_error_code(std::errc::permission_denied);

std::string ReadHost(const fs::path& host) {
  std::ifstream in(host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PageFoldersTest : public ::testing::Test {
 protected:
  PageFoldersTest() {
    root_.Write("drive_c/cards/a.txt", "card");
    root_.Write("system/kx.ini", "settings");
    root_.Write("registry/HKEY_LOCAL_MACHINE.reg", "hive");
    root_.Write("run/windows", "table");
    root_.Write("outside/secret.txt", "secret");
  }

  fs::path Host(std::string_view relative) const { return root_.Path() / relative; }
  std::vector<fs::path> State() const { return {Host("system"), Host("registry"), Host("run")}; }
  // Every sentinel as it was, and nothing new outside the drive folder.
  void ExpectUntouched() const {
    EXPECT_EQ(ReadHost(Host("outside/secret.txt")), "secret");
    EXPECT_EQ(ReadHost(Host("system/kx.ini")), "settings");
    EXPECT_EQ(ReadHost(Host("registry/HKEY_LOCAL_MACHINE.reg")), "hive");
    EXPECT_EQ(ReadHost(Host("run/windows")), "table");
    for (const char* folder : {"outside", "system", "registry", "run"}) {
      EXPECT_EQ(std::distance(fs::directory_iterator(Host(folder)), {}), 1) << folder;
    }
  }

  testing::TempRoot root_;
  FileSystem files_{root_.Path()};
};

TEST_F(PageFoldersTest, NoNameLeadsOutOfThePagesFoldersByAnyOperation) {
  fs::create_symlink(Host("outside/secret.txt"), Host("drive_c/cards/link.txt"));
  fs::create_symlink("../../outside/secret.txt", Host("drive_c/cards/climb.txt"));
  fs::create_directory_symlink(Host("outside"), Host("drive_c/out"));
  fs::create_directory_symlink(root_.Path(), Host("drive_c/root"));
  fs::create_symlink(Host("outside/none.txt"), Host("drive_c/cards/dangling.txt"));
  // A case twin that is a link out, listed before the real file.
  fs::create_symlink(Host("outside/secret.txt"), Host("drive_c/cards/A.TXT"));
  PageFolders page({Host("drive_c")}, State(), Host("drive_c/cards"));
  const ScopedPageFolders installed(&page);

  // Names of what lies outside: no operation acts on it, and the refusal is the same whether
  // or not anything is there.
  const std::string outside[] = {
      Host("outside/secret.txt").string(),
      Host("outside/none.txt").string(),
      Host("registry/HKEY_LOCAL_MACHINE.reg").string(),
      Host("system/kx.ini").string(),
      Host("run/windows").string(),
      "C:\\out\\secret.txt",
      "C:\\OUT\\none.txt",
      "C:\\root\\registry\\HKEY_LOCAL_MACHINE.reg",
      "C:\\Root\\System\\KX.INI",
      (Host("drive_c") / ".." / "outside" / "secret.txt").string(),
  };
  for (const std::string& name : outside) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(files_.OpenForReading(name).is_open());
    EXPECT_FALSE(files_.OpenForWriting(name).is_open());
    EXPECT_EQ(files_.Copy(name, "C:\\cards\\stolen.txt", false), kDenied);
    EXPECT_EQ(files_.Copy("C:\\cards\\a.txt", name, false), kDenied);
    EXPECT_EQ(files_.Copy("C:\\cards\\a.txt", name, true), kDenied);
    EXPECT_EQ(files_.ReplaceWhole(name, "replaced", Durability::Process), kDenied);
    EXPECT_EQ(files_.Rename("C:\\cards\\a.txt", name), kDenied);
    EXPECT_EQ(files_.Rename(name, "C:\\cards\\moved.txt"), kDenied);
    EXPECT_EQ(files_.Delete(name), kDenied);
    EXPECT_EQ(files_.CreateFolder(name + "-new"), kDenied);
    EXPECT_FALSE(files_.Exists(name));
    EXPECT_FALSE(files_.Size(name));
    int fd = -1;
    EXPECT_EQ(files_.OpenRegular(name, O_RDONLY, fd), kDenied);
  }
  // Links in the page's folder that lead out: the link is the page's, what it leads to is not.
  for (const std::string name : {"C:\\cards\\link.txt", "climb.txt", "C:\\cards\\dangling.txt", "A.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(files_.OpenForReading(name).is_open());
    EXPECT_FALSE(files_.OpenForWriting(name).is_open());
    EXPECT_EQ(files_.ReplaceWhole(name, "replaced", Durability::Process), kDenied);
    EXPECT_EQ(files_.Copy(name, "C:\\cards\\stolen.txt", false), kDenied);
    int fd = -1;
    EXPECT_EQ(files_.OpenRegular(name, O_WRONLY | O_CREAT, fd, 0600), kDenied);
  }
  for (const char* folder : {"C:\\out", "C:\\root\\registry"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(files_.SetCurrentFolder(folder), kDenied);
    EXPECT_FALSE(files_.FindFirst(std::string(folder) + "\\*"));
    EXPECT_EQ(files_.CreateFolder(std::string(folder) + "\\new"), kDenied);
  }
  // The case twin is listed, but what it leads to is not opened.
  EXPECT_EQ(files_.FindFirst("C:\\cards\\a.*"), "A.TXT");
  EXPECT_FALSE(files_.OpenForReading("C:\\cards\\A.TXT").is_open());
  EXPECT_TRUE(files_.OpenForReading("C:\\cards\\a.txt").is_open());
  ExpectUntouched();
  EXPECT_FALSE(fs::exists(Host("drive_c/cards/stolen.txt")));
  EXPECT_EQ(ReadHost(Host("drive_c/cards/a.txt")), "card");
}

TEST_F(PageFoldersTest, InsideTheFoldersEveryOperationWorksAsEver) {
  fs::create_symlink("a.txt", Host("drive_c/cards/alias.txt"));
  PageFolders page({Host("drive_c")}, State(), Host("drive_c"));
  const ScopedPageFolders installed(&page);
  ASSERT_EQ(files_.SetCurrentFolder("C:\\CARDS"), std::error_code());
  EXPECT_EQ(ReadHost(files_.HostPath("ALIAS.TXT")), "card");
  std::ifstream alias = files_.OpenForReading("alias.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(alias), {}), "card");
  EXPECT_EQ(files_.Copy("A.TXT", "b.txt", true), std::error_code());
  files_.OpenForWriting("c.txt") << "written";
  EXPECT_EQ(files_.CreateFolder("sub"), std::error_code());
  EXPECT_EQ(files_.Rename("c.txt", "sub\\c.txt"), std::error_code());
  EXPECT_EQ(files_.Delete("b.txt"), std::error_code());
  EXPECT_EQ(files_.FindFirst("sub\\*.TXT"), "c.txt");
  EXPECT_EQ(ReadHost(Host("drive_c/cards/sub/c.txt")), "written");
  EXPECT_FALSE(fs::exists(Host("drive_c/cards/b.txt")));
  ExpectUntouched();
}

TEST_F(PageFoldersTest, AFolderThatHoldsTheWorkstationStillLeavesItsStateOut) {
  PageFolders page({root_.Path()}, State(), Host("drive_c"));
  const ScopedPageFolders installed(&page);
  EXPECT_EQ(ReadHost(files_.HostPath("C:\\cards\\a.txt")), "card");
  EXPECT_TRUE(files_.OpenForReading(Host("outside/secret.txt").string()).is_open());
  for (const char* state : {"registry/HKEY_LOCAL_MACHINE.reg", "system/kx.ini", "run/windows", "registry/new.reg"}) {
    SCOPED_TRACE(state);
    EXPECT_FALSE(files_.OpenForReading(Host(state).string()).is_open());
    EXPECT_FALSE(files_.OpenForWriting(Host(state).string()).is_open());
    EXPECT_EQ(files_.Delete(Host(state).string()), kDenied);
  }
  EXPECT_EQ(files_.SetCurrentFolder(Host("registry").string()), kDenied);
  EXPECT_EQ(std::distance(fs::directory_iterator(Host("registry")), {}), 1);
  EXPECT_EQ(ReadHost(Host("registry/HKEY_LOCAL_MACHINE.reg")), "hive");
}

TEST_F(PageFoldersTest, TheSettingsReaderReachesTheSystemFolderAndNothingBeyondIt) {
  fs::create_directory_symlink("../registry", Host("system/hives"));
  PageFolders page({Host("drive_c")}, State(), Host("drive_c"));
  const ScopedPageFolders installed(&page);
  const std::string kx = Host("system/kx.ini").string();
  EXPECT_FALSE(files_.OpenForReading(kx).is_open());
  {
    const ScopedWorkstationSettings settings;
    EXPECT_TRUE(files_.OpenForReading(kx).is_open());
    EXPECT_FALSE(files_.OpenForReading(Host("system/hives/HKEY_LOCAL_MACHINE.reg").string()).is_open());
    EXPECT_FALSE(files_.OpenForReading(Host("registry/HKEY_LOCAL_MACHINE.reg").string()).is_open());
  }
  EXPECT_FALSE(files_.OpenForReading(kx).is_open());
}

// A name is checked when it is used: a link that led inside when the name was taken and out
// when it is opened is refused then.
TEST_F(PageFoldersTest, ALinkSwappedAfterTheNameWasTakenIsRefusedWhenUsed) {
  root_.Write("drive_c/photos/secret.txt", "not the page's");
  root_.Write("drive_c/cards/today/photo.txt", "photo");
  fs::create_directory_symlink(Host("drive_c/photos"), Host("drive_c/cards/latest"));
  PageFolders page({Host("drive_c/cards")}, State(), Host("drive_c/cards"));
  const ScopedPageFolders installed(&page);
  EXPECT_FALSE(page.Reaches(Host("drive_c/cards/latest/secret.txt")));
  fs::remove(Host("drive_c/cards/latest"));
  fs::create_directory_symlink("today", Host("drive_c/cards/latest"));  // inside
  EXPECT_TRUE(page.Reaches(Host("drive_c/cards/latest/photo.txt")));
  EXPECT_TRUE(page.Reaches(Host("drive_c/cards/latest/new.txt")));
  fs::remove(Host("drive_c/cards/latest"));
  fs::create_directory_symlink(Host("outside"), Host("drive_c/cards/latest"));
  EXPECT_EQ(files_.Copy("latest\\secret.txt", "copy.txt", false), kDenied);
  EXPECT_EQ(files_.Delete("latest\\secret.txt"), kDenied);
  ExpectUntouched();
}

// A file replaced whole is made and put in place in the folder its name led to when the
// replacement was prepared: a link swapped meanwhile moves nothing elsewhere.
TEST_F(PageFoldersTest, AReplacementLandsWhereItsNameLedWhenItWasPrepared) {
  root_.Write("drive_c/cards/today/photo.txt", "photo");
  fs::create_directory_symlink("today", Host("drive_c/cards/latest"));
  PageFolders page({Host("drive_c/cards")}, State(), Host("drive_c/cards"));
  const ScopedPageFolders installed(&page);
  std::error_code error;
  std::optional<ReplacementFile> photo = files_.CreateReplacement("latest\\photo.txt", error);
  ASSERT_TRUE(photo) << error.message();
  ASSERT_EQ(photo->Write("new photo"), std::error_code());
  fs::remove(Host("drive_c/cards/latest"));
  fs::create_directory_symlink(Host("outside"), Host("drive_c/cards/latest"));
  EXPECT_EQ(photo->Commit(Durability::Process), std::error_code());
  EXPECT_EQ(ReadHost(Host("drive_c/cards/today/photo.txt")), "new photo");
  EXPECT_EQ(std::distance(fs::directory_iterator(Host("drive_c/cards/today")), {}), 1);
  EXPECT_EQ(files_.ReplaceWhole("latest\\secret.txt", "replaced", Durability::Process), kDenied);
  ExpectUntouched();
}

// The workstation's own services replace their files by host path while a page's call runs (a
// registry write made for the page); the page's own names never reach them.
TEST_F(PageFoldersTest, TheWorkstationsOwnFilesAreReplacedWhileAPagesCallRuns) {
  PageFolders page({Host("drive_c")}, State(), Host("drive_c"));
  const ScopedPageFolders installed(&page);
  EXPECT_EQ(files_.ReplaceWhole(Host("registry/HKEY_LOCAL_MACHINE.reg").string(), "page", Durability::Process),
            kDenied);
  EXPECT_EQ(ReplaceFileWhole(Host("registry/HKEY_LOCAL_MACHINE.reg"), "service", Durability::Process),
            std::error_code());
  EXPECT_EQ(ReadHost(Host("registry/HKEY_LOCAL_MACHINE.reg")), "service");
  EXPECT_EQ(std::distance(fs::directory_iterator(Host("registry")), {}), 1);
}

// Each page has its own current folder; `lumbra run` (no folders installed) keeps the
// process's.
TEST_F(PageFoldersTest, EachPageHasItsOwnCurrentFolder) {
  fs::create_directories(Host("drive_c/one"));
  fs::create_directories(Host("drive_c/two"));
  const std::string process_folder = FileSystem::CurrentFolder();
  PageFolders first({Host("drive_c")}, State(), Host("drive_c"));
  PageFolders second({Host("drive_c")}, State(), Host("drive_c"));
  std::thread other([&] {
    const ScopedPageFolders installed(&second);
    EXPECT_EQ(files_.SetCurrentFolder("C:\\two"), std::error_code());
  });
  {
    const ScopedPageFolders installed(&first);
    EXPECT_EQ(files_.SetCurrentFolder("C:\\one"), std::error_code());
  }
  other.join();
  EXPECT_EQ(first.Current(), Host("drive_c/one"));
  EXPECT_EQ(second.Current(), Host("drive_c/two"));
  EXPECT_EQ(FileSystem::CurrentFolder(), process_folder);
}

}  // namespace
}  // namespace lumbra
