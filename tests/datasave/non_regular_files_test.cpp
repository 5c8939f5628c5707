// Pipes, devices and folders named as files: refused at once with a clear text, never waited
// on (a pipe would block open() until another program opened its other end).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data_save_fixture.h"
#include "pipe_guard.h"

namespace lumbra::testing {
namespace {

constexpr char kNotRegular[] = "The file is a pipe, a device or a socket, not a regular file.";

class SpecialFilesTest : public DataSaveTest {
 protected:
  SpecialFilesTest() : pipe_(root_.root / "photo.jpg") {
    EXPECT_EQ(::mkfifo(pipe_.c_str(), 0600), 0);
    std::filesystem::create_directory(root_.root / "folder.jpg");
    data_save_.properties.dll_version = "/save.asp";
  }

  struct Target {
    const char* kind;
    std::string path;
    std::string refusal;  // the report of the file error
  };
  std::vector<Target> Targets() const {
    const std::string folder = (root_.root / "folder.jpg").string();
    return {{"pipe", pipe_.string(), pipe_.string() + ": " + kNotRegular},
            {"device", "/dev/zero", std::string("/dev/zero: ") + kNotRegular},
            {"folder", folder, folder + ": Access is denied."}};
  }
  bool Told(const std::string& text) const {
    const auto messages = Messages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }

  std::filesystem::path pipe_;
};

TEST_F(SpecialFilesTest, TextFilesAreRefused) {
  for (const Target& target : Targets()) {
    for (const bool write : {false, true}) {
      SCOPED_TRACE(std::string(target.kind) + (write ? " write" : " read"));
      std::string error;
      EXPECT_TRUE(EndsWithoutWaitingOn(pipe_, [&] {
        try {
          write ? data_save_.WriteTextFile(target.path, "text") : static_cast<void>(data_save_.ReadTextFile(target.path));
        } catch (const DataSaveError& failure) {
          error = failure.what();
        }
      }));
      EXPECT_EQ(error, target.refusal);
    }
  }
  EXPECT_TRUE(std::filesystem::is_fifo(pipe_));
}

// Reported as any file that cannot be read at send time, and nothing is sent: the record would
// be saved without its picture.
TEST_F(SpecialFilesTest, ASelectedOneIsReportedBySendDataAndNothingIsSent) {
  for (const Target& target : Targets()) {
    SCOPED_TRACE(target.kind);
    data_save_.CleanUpNoDelete();
    data_save_.properties.field_info_list = "form";
    EXPECT_TRUE(EndsWithoutWaitingOn(pipe_, [&] {
      data_save_.SelectBlob("PHOTO", "T1", "x", "id", target.path, "ID=5");
      EXPECT_EQ(data_save_.SendData(), "");
    }));
    EXPECT_TRUE(Told(target.refusal));
    for (const auto& request : site_.Requests()) EXPECT_FALSE(request.body.starts_with("form")) << request.path;
  }
}

TEST_F(SpecialFilesTest, GetBioDoesNotWriteIntoOne) {
  site_.answer = [](const SeenRequest&) { return Answer{200, "picture"}; };
  for (const Target& target : Targets()) {
    SCOPED_TRACE(target.kind);
    EXPECT_TRUE(EndsWithoutWaitingOn(pipe_, [&] { data_save_.GetBio("/bio.asp", target.path); }));
    EXPECT_TRUE(Told(target.refusal));
  }
  EXPECT_TRUE(std::filesystem::is_fifo(pipe_));
  EXPECT_TRUE(std::filesystem::is_directory(root_.root / "folder.jpg"));
}

}  // namespace
}  // namespace lumbra::testing
