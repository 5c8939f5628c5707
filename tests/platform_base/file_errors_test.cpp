#include "platform/base/file_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/base/files.h"
#include "row_source.h"
#include "temp_root.h"

namespace lumbra {
namespace {

using testing::kOurs;
using testing::kPlatform;
using testing::RowSource;

// One table gives both texts: the system's message and the fetches' file report.
TEST(FileErrors, OneTableGivesTheSystemMessageAndTheFileReport) {
  const struct {
    int error_number;
    std::string system_text;
    std::string access_text;  // for C:\KX\A.CDF
    RowSource source;
  } cases[] = {
      {ENOENT, "The system cannot find the file specified.", "C:\\KX\\A.CDF contains an invalid path.", kPlatform},
      {ENOTDIR, "The system cannot find the path specified.", "C:\\KX\\A.CDF contains an invalid path.", kPlatform},
      {EACCES, "Access is denied.", "Access to C:\\KX\\A.CDF was denied.", kPlatform},
      // A folder opens for nobody.
      {EISDIR, "Access is denied.", "Access to C:\\KX\\A.CDF was denied.", kPlatform},
      {ENOSPC, "There is not enough space on the disk.", "Disk full while accessing C:\\KX\\A.CDF.", kPlatform},
      {EMFILE, "The system cannot open the file.",
       "C:\\KX\\A.CDF could not be opened because there are too many open files.", kPlatform},
      {EIO, "The request could not be performed because of an I/O device error.",
       "A hardware I/O error was reported while accessing C:\\KX\\A.CDF.", kPlatform},
      {EBUSY, "The process cannot access the file because it is being used by another process.",
       "An unexpected error occurred while accessing C:\\KX\\A.CDF.", kPlatform},
      // The platform has no pipes or devices among files; we name them.
      {kNotRegularFileError, "The file is a pipe, a device or a socket, not a regular file.",
       "An unexpected error occurred while accessing C:\\KX\\A.CDF.", kOurs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.error_number << " " << c.source);
    EXPECT_EQ(SystemErrorText(FileError(c.error_number)), c.system_text);
    EXPECT_EQ(FileErrorReport("C:\\KX\\A.CDF", FileError(c.error_number)), "C:\\KX\\A.CDF: " + c.system_text);
    EXPECT_EQ(FileAccessText("C:\\KX\\A.CDF", FileError(c.error_number)), c.access_text);
  }
}

TEST(FileErrors, TheReportOfAMissingFolderNamesIt) {
  testing::TempRoot root;
  root.Write("drive_c/KX/cards/A.CDF", "card");
  const FileSystem files(root.Path());
  EXPECT_EQ(FileAccessText(files, "C:\\KX\\links\\A.LNK", FileError(ENOENT)),
            "C:\\KX\\links\\A.LNK contains an invalid path. The folder C:\\KX\\links is missing (" +
                (root.Path() / "drive_c/KX/links").string() + ").");
  // Every folder there: the platform's text alone.
  EXPECT_EQ(FileAccessText(files, "C:\\KX\\cards\\B.CDF", FileError(ENOENT)),
            "C:\\KX\\cards\\B.CDF contains an invalid path.");
  EXPECT_EQ(FileAccessText(files, "C:\\KX\\cards\\A.CDF", FileError(EACCES)),
            "Access to C:\\KX\\cards\\A.CDF was denied.");
}

}  // namespace
}  // namespace lumbra
