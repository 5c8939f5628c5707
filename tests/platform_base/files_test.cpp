#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/base/files.h"
#include "platform/base/wildcard.h"
#include "row_source.h"
#include "temp_root.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using testing::kOurs;
using testing::kPlatform;
using testing::RowSource;

// The file layer's operations answer a std::error_code: clear on success.
const std::error_code kOk;

std::string ReadHost(const fs::path& host) {
  std::ifstream in(host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Write("drive_c/KX/Cards/Employee.cdf", "card");
    root_.Write("system/Ostrel.ini", "[Links]\n");
    root_.Write("system/kx.ini", "old");
  }
  // The current folder belongs to the process: put it back for the next test.
  void TearDown() override { ASSERT_EQ(files_.SetCurrentFolder(saved_folder_), kOk); }

  std::string Host(std::string_view relative) const { return (root_.Path() / relative).string(); }

  testing::TempRoot root_;
  FileSystem files_{root_.Path()};
  std::string saved_folder_ = FileSystem::CurrentFolder();
};

TEST_F(FilesTest, WindowsPathsMapBelowTheRoot) {
  ASSERT_EQ(files_.SetCurrentFolder(Host("drive_c/KX")), kOk);
  // The drive folders below the root are ours; how a path walks them is the platform's.
  const struct {
    std::string path;
    std::string host;
    RowSource source;
  } cases[] = {
      {"C:\\KX\\Cards\\Employee.cdf", "drive_c/KX/Cards/Employee.cdf", kOurs},
      {"c:/KX/Cards/", "drive_c/KX/Cards", kPlatform},
      {"D:\\photos\\1.jpg", "drive_d/photos/1.jpg", kOurs},
      {"X:", "drive_x", kOurs},
      {"C:\\KX\\\\Cards\\.\\Employee.cdf", "drive_c/KX/Cards/Employee.cdf", kPlatform},
      {"C:\\..\\..\\registry", "drive_c/registry", kPlatform},  // ".." stops at the drive root
      {"Cards\\Employee.cdf", "drive_c/KX/Cards/Employee.cdf", kPlatform},  // relative to the current folder
      {"..\\kx.exe", "drive_c/kx.exe", kPlatform},
      {"\\temp\\a.bmp", "drive_c/temp/a.bmp", kPlatform},  // root of the current folder's drive
      {Host("system") + "\\Ostrel.ini", "system/Ostrel.ini", kOurs},  // host path with a name appended
  };
  for (const auto& c : cases) EXPECT_EQ(files_.HostPath(c.path), root_.Path() / c.host) << c.path << " " << c.source;
}

TEST_F(FilesTest, ALeadingSeparatorOutsideTheDrivesMeansDriveC) {
  ASSERT_EQ(files_.SetCurrentFolder(Host("system")), kOk);
  EXPECT_EQ(files_.HostPath("\\KX"), root_.Path() / "drive_c/KX");
  EXPECT_EQ(files_.HostPath("kx.ini"), root_.Path() / "system/kx.ini");
}

TEST_F(FilesTest, NamesResolveWithoutRegardToCaseComponentByComponent) {
  const struct {
    std::string path;
    std::string host;
  } cases[] = {
      {"C:\\kx\\CARDS\\employee.CDF", "drive_c/KX/Cards/Employee.cdf"},
      {Host("system") + "\\ostrel.ini", "system/Ostrel.ini"},
      {Host("SYSTEM") + "\\OSTREL.INI", "system/Ostrel.ini"},
      // What does not exist keeps its given spelling from there on.
      {"C:\\kx\\NewFolder\\New.TXT", "drive_c/KX/NewFolder/New.TXT"},
  };
  for (const auto& c : cases) EXPECT_EQ(files_.HostPath(c.path), root_.Path() / c.host) << c.path;
}

TEST_F(FilesTest, TheExactSpellingWinsOverACaseVariant) {
  root_.Write("drive_c/a/Name.txt", "mixed");
  root_.Write("drive_c/a/NAME.TXT", "upper");
  EXPECT_EQ(files_.HostPath("C:\\a\\NAME.TXT"), root_.Path() / "drive_c/a/NAME.TXT");
  EXPECT_EQ(files_.HostPath("C:\\a\\Name.txt"), root_.Path() / "drive_c/a/Name.txt");
}

TEST_F(FilesTest, WritingOverwritesTheCaseVariantAndNewFilesKeepTheirSpelling) {
  { files_.OpenForWriting(Host("system") + "\\KX.INI") << "new"; }
  EXPECT_EQ(ReadHost(root_.Path() / "system/kx.ini"), "new");
  EXPECT_FALSE(fs::exists(root_.Path() / "system/KX.INI"));

  { files_.OpenForWriting("C:\\KX\\Cards\\Visitor.CDF") << "v"; }
  EXPECT_EQ(ReadHost(root_.Path() / "drive_c/KX/Cards/Visitor.CDF"), "v");
}

TEST_F(FilesTest, NonAsciiNamesAreUtf8OnTheHost) {
  { files_.OpenForWriting("C:\\jos\xE9.jpg") << "photo"; }  // josé in Windows-1252
  EXPECT_EQ(ReadHost(root_.Path() / "drive_c/jos\xC3\xA9.jpg"), "photo");
  EXPECT_TRUE(files_.Exists("C:\\JOS\xC9.JPG"));
  EXPECT_EQ(files_.FindFirst("C:\\*.jpg"), "jos\xE9.jpg");
}

TEST(Wildcard, MatchesLikeThePlatformsFind) {
  const struct {
    std::string pattern;
    std::string name;
    bool matches;
  } cases[] = {
      {"*", "anything.txt", true},
      {"*.cdf", "Employee.CDF", true},
      {"*.cdf", "Employee.cdf.bak", false},
      {"emp*.c?f", "EMPLOYEE.CDF", true},
      {"?.bmp", "a.bmp", true},
      {"?.bmp", "ab.bmp", false},
      {"*.*", "README", true},
      {"readme.*", "README", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"kx.ini", "KX.INI", true},
      {"kx.ini", "kxx.ini", false},
      {"", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST_F(FilesTest, FindFirstReturnsTheNameOfAMatchingEntry) {
  root_.Write("drive_c/KX/Cards/Visitor.cdf", "");
  EXPECT_EQ(files_.FindFirst("C:\\kx\\cards\\*.CDF"), "Employee.cdf");  // first by name
  EXPECT_EQ(files_.FindFirst("C:\\kx\\cards\\VISITOR.cdf"), "Visitor.cdf");
  EXPECT_EQ(files_.FindFirst("C:\\kx\\c*"), "Cards");                    // folders are found too
  EXPECT_EQ(files_.FindFirst("C:\\kx\\cards\\*.lnk"), std::nullopt);
  EXPECT_EQ(files_.FindFirst("C:\\missing\\*"), std::nullopt);
  EXPECT_EQ(files_.FindFirst("C:\\kx\\cards\\"), std::nullopt);
  ASSERT_EQ(files_.SetCurrentFolder("C:\\KX\\Cards"), kOk);
  EXPECT_EQ(files_.FindFirst("v*"), "Visitor.cdf");
}

TEST_F(FilesTest, ExistsSizeAndFolders) {
  EXPECT_TRUE(files_.Exists("C:\\KX\\CARDS\\EMPLOYEE.CDF"));
  EXPECT_EQ(files_.Size("C:\\KX\\CARDS\\EMPLOYEE.CDF"), 4u);
  EXPECT_FALSE(files_.Exists("C:\\KX\\Cards\\none.cdf"));
  EXPECT_EQ(files_.Size("C:\\KX\\Cards\\none.cdf"), std::nullopt);
  EXPECT_EQ(files_.Size("C:\\KX\\Cards"), std::nullopt);
  EXPECT_TRUE(files_.IsFolder("c:\\kx"));
  EXPECT_FALSE(files_.IsFolder("C:\\KX\\Cards\\Employee.cdf"));
}

TEST_F(FilesTest, CopyReplacesOrRefusesAnExistingTarget) {
  const std::string source = "C:\\KX\\Cards\\Employee.cdf";
  EXPECT_EQ(files_.Copy(source, "C:\\KX\\copy.cdf", true), kOk);
  EXPECT_EQ(ReadHost(root_.Path() / "drive_c/KX/copy.cdf"), "card");

  EXPECT_EQ(files_.Copy(source, Host("system") + "\\KX.ini", true), std::errc::file_exists);
  EXPECT_EQ(ReadHost(root_.Path() / "system/kx.ini"), "old");
  EXPECT_EQ(files_.Copy(source, Host("system") + "\\KX.INI", false), kOk);
  EXPECT_EQ(ReadHost(root_.Path() / "system/kx.ini"), "card");
  EXPECT_FALSE(fs::exists(root_.Path() / "system/KX.INI"));

  EXPECT_EQ(files_.Copy("C:\\KX\\none.cdf", "C:\\KX\\x.cdf", false), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files_.Copy("C:\\KX\\Cards", "C:\\KX\\x", false), std::errc::is_a_directory);
  EXPECT_EQ(files_.Copy(source, "C:\\KX\\Cards", false), std::errc::is_a_directory);     // a folder is no target
  EXPECT_EQ(files_.Copy(source, "C:\\nowhere\\x.cdf", false), std::errc::no_such_file_or_directory);
  // Onto itself.
  EXPECT_EQ(files_.Copy(source, "c:\\kx\\cards\\EMPLOYEE.CDF", false), std::errc::device_or_resource_busy);
  EXPECT_EQ(ReadHost(root_.Path() / "drive_c/KX/Cards/Employee.cdf"), "card");
  // Nothing is left behind by the copies.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_.Path() / "drive_c/KX"), fs::directory_iterator()), 2);
}

TEST_F(FilesTest, NewFilesAndCopiesAreTheOwnersOnly) {
  const auto mode = [this](std::string_view relative) {
    return fs::status(root_.Path() / relative).permissions() & fs::perms::all;
  };
  const fs::perms owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  ASSERT_TRUE(files_.OpenForWriting("C:\\KX\\new.txt") << "personal data");
  EXPECT_EQ(mode("drive_c/KX/new.txt"), owner_rw);

  // An existing file keeps the mode it has.
  fs::permissions(root_.Path() / "system/kx.ini", fs::perms::owner_all | fs::perms::group_read);
  ASSERT_TRUE(files_.OpenForWriting(Host("system") + "\\kx.ini") << "new");
  EXPECT_EQ(mode("system/kx.ini"), fs::perms::owner_all | fs::perms::group_read);

  // A copy is a new file, whatever its source allows.
  fs::permissions(root_.Path() / "drive_c/KX/Cards/Employee.cdf", fs::perms::owner_read | fs::perms::group_read |
                                                                      fs::perms::others_read);
  for (const bool fail_if_exists : {true, false}) {
    const std::string target = fail_if_exists ? "C:\\KX\\copy1.cdf" : "C:\\KX\\copy2.cdf";
    ASSERT_EQ(files_.Copy("C:\\KX\\Cards\\Employee.cdf", target, fail_if_exists), kOk);
    EXPECT_EQ(fs::status(files_.HostPath(target)).permissions() & fs::perms::all, owner_rw) << target;
  }
}

// One rule for every caller and every account, root included: no write bit, read-only.
TEST_F(FilesTest, AFileWithoutAWriteBitIsReadOnly) {
  const struct {
    fs::perms mode;
    bool read_only;
  } cases[] = {
      {fs::perms::owner_read, true},
      {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true},
      {fs::perms::none, true},
      {fs::perms::owner_write, false},
      {fs::perms::owner_read | fs::perms::group_write, false},  // a write bit anywhere
  };
  const fs::path host = root_.Path() / "drive_c/KX/Cards/Employee.cdf";
  const std::string name = "C:\\KX\\Cards\\Employee.cdf";
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    root_.Write("drive_c/KX/Cards/Employee.cdf", "card");
    fs::permissions(host, c.mode);
    EXPECT_EQ(files_.IsReadOnly(name), c.read_only);
    EXPECT_EQ(files_.Copy(Host("system") + "\\kx.ini", name, false),
              c.read_only ? std::make_error_code(std::errc::permission_denied) : kOk);
    if (c.read_only) {
      errno = 0;
      EXPECT_FALSE(files_.OpenForWriting(name).is_open());
      EXPECT_EQ(errno, EACCES);
      EXPECT_EQ(files_.Delete(name), std::errc::permission_denied);
      fs::permissions(host, fs::perms::owner_read);
      EXPECT_EQ(ReadHost(host), "card");
    } else {
      EXPECT_EQ(files_.Delete(name), kOk);
    }
    EXPECT_EQ(fs::exists(host), c.read_only);
    if (fs::exists(host)) fs::permissions(host, fs::perms::owner_all);
  }
  EXPECT_FALSE(files_.IsReadOnly("C:\\KX\\none.cdf"));
  EXPECT_FALSE(files_.IsReadOnly("C:\\KX\\Cards"));
}

TEST_F(FilesTest, DeleteRemovesFilesOnly) {
  EXPECT_EQ(files_.Delete("C:\\kx\\cards\\EMPLOYEE.cdf"), kOk);
  EXPECT_FALSE(fs::exists(root_.Path() / "drive_c/KX/Cards/Employee.cdf"));
  EXPECT_EQ(files_.Delete("C:\\kx\\cards\\EMPLOYEE.cdf"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files_.Delete("C:\\KX\\Cards"), std::errc::is_a_directory);
  EXPECT_TRUE(fs::is_directory(root_.Path() / "drive_c/KX/Cards"));
}

TEST_F(FilesTest, CreateFolderMakesOneLevel) {
  EXPECT_EQ(files_.CreateFolder("C:\\KX\\Photos\\"), kOk);
  EXPECT_TRUE(fs::is_directory(root_.Path() / "drive_c/KX/Photos"));
  EXPECT_EQ(fs::status(root_.Path() / "drive_c/KX/Photos").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(files_.CreateFolder("C:\\KX\\photos"), std::errc::file_exists);  // exists already, in another case
  EXPECT_EQ(files_.CreateFolder("C:\\KX\\A\\B"), std::errc::no_such_file_or_directory);    // the parent is missing
  EXPECT_FALSE(fs::exists(root_.Path() / "drive_c/KX/A"));
}

TEST_F(FilesTest, TheCurrentFolderIsSharedAndOnlyMovesToAFolder) {
  ASSERT_EQ(files_.SetCurrentFolder("c:\\kx"), kOk);
  EXPECT_EQ(FileSystem::CurrentFolder(), Host("drive_c/KX"));
  FileSystem other(root_.Path());
  EXPECT_EQ(other.HostPath("Cards"), root_.Path() / "drive_c/KX/Cards");
  EXPECT_EQ(files_.SetCurrentFolder("CARDS"), kOk);
  EXPECT_EQ(FileSystem::CurrentFolder(), Host("drive_c/KX/Cards"));
  EXPECT_EQ(files_.SetCurrentFolder("C:\\missing"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files_.SetCurrentFolder("Employee.cdf"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(FileSystem::CurrentFolder(), Host("drive_c/KX/Cards"));
}

TEST_F(FilesTest, AnEmptyNameNamesNothing) {
  ASSERT_EQ(files_.SetCurrentFolder("C:\\KX\\Cards"), kOk);
  EXPECT_FALSE(files_.Exists(""));
  EXPECT_FALSE(files_.IsFolder(""));
  EXPECT_EQ(files_.SetCurrentFolder(""), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files_.Copy("Employee.cdf", "", false), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files_.Copy("", "x.cdf", false), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files_.Delete(""), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files_.CreateFolder(""), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(files_.OpenForWriting(""));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_.Path() / "drive_c/KX/Cards"), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, OpeningAFolderOrAMissingFileFails) {
  EXPECT_FALSE(files_.OpenForReading("C:\\KX\\Cards"));
  EXPECT_FALSE(files_.OpenForReading("C:\\KX\\none.txt"));
  EXPECT_FALSE(files_.OpenForWriting("C:\\KX\\Cards"));
  EXPECT_FALSE(files_.OpenForWriting("C:\\nowhere\\a.txt"));
  std::string content;
  EXPECT_TRUE(std::getline(files_.OpenForReading("c:\\KX\\cards\\employee.cdf"), content));
  EXPECT_EQ(content, "card");
}

TEST_F(FilesTest, PipesAndDevicesAreRefusedAtOnce) {
  // A stream would wait in open() for the pipe's other end; any read of /dev/zero never ends.
  ASSERT_EQ(::mkfifo(Host("drive_c/KX/pipe.ini").c_str(), 0600), 0);
  const struct {
    std::string name;
    int error;
  } cases[] = {{"C:\\KX\\PIPE.INI", kNotRegularFileError}, {"/dev/zero", kNotRegularFileError},
               {"C:\\KX\\Cards", EISDIR}};
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_FALSE(files_.OpenForReading(c.name)) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    errno = 0;
    EXPECT_FALSE(files_.OpenForWriting(c.name)) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    for (const int flags : {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC}) {
      errno = 0;
      EXPECT_EQ(OpenRegularFile(files_.HostPath(c.name), flags, 0600), -1) << c.name;
      EXPECT_EQ(errno, c.error) << c.name;
    }
  }
  EXPECT_TRUE(fs::is_fifo(Host("drive_c/KX/pipe.ini")));
  const int fd = OpenRegularFile(Host("drive_c/KX/Cards/Employee.cdf"), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

}  // namespace
}  // namespace lumbra
