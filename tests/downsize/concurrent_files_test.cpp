// DownSize among other writers and under a kill: a reader of the photo only ever meets a whole
// picture, the backup keeps the original photo, and a killed call leaves nothing the next start
// does not remove.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "downsize/down_size.h"
#include "platform/base/clock.h"
#include "platform/base/page_folders.h"
#include "platform/base/registry.h"
#include "platform/base/whole_file.h"
#include "platform/ui/scripted_ui.h"
#include "race.h"
#include "sample_images.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// What a reader needs of a JPEG to decode it: its start and its end marker.
std::string WholeJpegProblem(const Bytes& bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[bytes.size() - 2] != 0xFF ||
      bytes[bytes.size() - 1] != 0xD9) {
    return "a photo of " + std::to_string(bytes.size()) + " bytes that is no whole JPEG";
  }
  return "";
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class DownSizeAmongWriters : public ::testing::Test {
 protected:
  DownSizeAmongWriters() {
    fs::remove_all(root_);
    fs::create_directories(Photos());
    testing::WriteJpeg(Photo(), testing::MakePhoto(640, 480, 3, 7));
    original_ = testing::ReadBytes(Photo());
  }
  ~DownSizeAmongWriters() override { fs::remove_all(root_); }

  fs::path Photos() const { return root_ / "drive_c" / "photos"; }
  fs::path Photo() const { return Photos() / "photo.jpg"; }
  std::int32_t Budget(double share) const { return static_cast<std::int32_t>(static_cast<double>(original_.size()) * share); }

  const fs::path root_ = fs::temp_directory_path() / ("tamsel_writers_" + std::to_string(::getpid()));
  FileSystem files_{root_};
  Registry registry_{root_ / "registry"};
  VirtualClock clock_;
  ScriptedUi ui_;
  Services services_{RootLayout{root_}, files_, registry_, clock_, ui_};
  Bytes original_;
};

// Two pages downsize one photo to different budgets while a third reads it, each call beneath its
// page's folders as the agent runs it. The second call meets the first one's output: backing that
// up would have lost the original.
TEST_F(DownSizeAmongWriters, AReaderMeetsWholePhotosAndTheBackupKeepsTheOriginal) {
  DownSize calls[] = {DownSize(services_), DownSize(services_)};
  for (DownSize& call : calls) call.ShowErrors(0);
  const std::vector<fs::path> state = {root_ / "system", root_ / "registry", root_ / "run"};
  PageFolders pages[] = {PageFolders({root_ / "drive_c"}, state, Photos()), PageFolders({Photos()}, state, Photos())};
  const testing::RaceOutcome race = testing::RaceTwoWritersAndAReader(
      [&](int writer) {
        const ScopedPageFolders installed(&pages[writer]);
        calls[writer].DownSizeFile("C:\\photos\\photo.jpg", Budget(writer == 0 ? 0.6 : 0.3), 10, 2, 0);
      },
      [&] { return WholeJpegProblem(testing::ReadBytes(Photo())); }, 3s);
  EXPECT_EQ(race.complaint, "") << race.reads << " reads, " << race.writes << " calls";
  EXPECT_EQ(testing::ReadBytes(Photos() / "photo.jpg.BAK"), original_);
  EXPECT_LE(fs::file_size(Photo()), static_cast<std::uintmax_t>(Budget(0.3)));
  EXPECT_EQ(Entries(Photos()), (std::vector<std::string>{"photo.jpg", "photo.jpg.BAK"}));
}

// A photo captured anew over an output of an earlier call is backed up again: the backup
// follows the photo the operator took, not the first one ever.
TEST_F(DownSizeAmongWriters, ANewPhotoOverAnOutputIsBackedUpAgain) {
  DownSize call(services_);
  ASSERT_EQ(call.DownSizeFile("C:\\photos\\photo.jpg", Budget(0.5), 10, 2, 0), 1);
  testing::WriteJpeg(Photos() / "new.jpg", testing::MakePhoto(640, 480, 3, 8));
  ASSERT_FALSE(files_.Copy("C:\\photos\\new.jpg", "C:\\photos\\photo.jpg", false));
  ASSERT_EQ(call.DownSizeFile("C:\\photos\\photo.jpg", Budget(0.5), 10, 2, 0), 1);
  EXPECT_EQ(testing::ReadBytes(Photos() / "photo.jpg.BAK"), testing::ReadBytes(Photos() / "new.jpg"));
}

// Killed at each step that writes a file (the restored photo, the backup, the output): the
// folder holds a whole photo and the original backup, and after the sweep of the next start
// nothing else.
TEST_F(DownSizeAmongWriters, AKilledCallLeavesAWholePhotoAndNoDebrisAfterTheNextStart) {
  const fs::path journal = root_ / "run" / "writing";
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, Photos().c_str(), IN_CREATE), 0);
  for (const char* step : {".photo.jpg.BAK.lumbra-", ".photo.jpg.lumbra-", ".photo.jpg.BAK.lumbra-", ".photo.jpg.lumbra-"}) {
    const pid_t worker = ::fork();
    if (worker == 0) {
      SetTemporaryJournal(journal);
      DownSize call(services_);
      call.ShowErrors(0);
      const std::string_view original(reinterpret_cast<const char*>(original_.data()), original_.size());
      for (;;) {
        ReplaceFileWhole(Photo(), original, Durability::Process);
        call.DownSizeFile("C:\\photos\\photo.jpg", Budget(0.3), 10, 2, 0);
      }
    }
    // Killed the moment the step's temporary is created.
    bool killed = false;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!killed && std::chrono::steady_clock::now() < end) {
      pollfd readable{watch, POLLIN, 0};
      ::poll(&readable, 1, 100);
      alignas(inotify_event) char events[4096];
      const ssize_t got = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < got && !killed;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && std::string_view(event->name).starts_with(step)) killed = ::kill(worker, SIGKILL) == 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (!killed) ::kill(worker, SIGKILL);
    ::waitpid(worker, nullptr, 0);
    ASSERT_TRUE(killed) << "no temporary starting " << step << " appeared";

    EXPECT_EQ(WholeJpegProblem(testing::ReadBytes(Photo())), "") << step;
    if (fs::exists(Photos() / "photo.jpg.BAK")) {
      EXPECT_EQ(testing::ReadBytes(Photos() / "photo.jpg.BAK"), original_) << step;
    }
    SweepAbandonedTemporaries(journal);
    for (const std::string& name : Entries(Photos())) {
      EXPECT_TRUE(name == "photo.jpg" || name == "photo.jpg.BAK") << name << " left after " << step;
    }
    EXPECT_TRUE(Entries(journal).empty()) << step;
  }
  ::close(watch);
}

}  // namespace
}  // namespace lumbra
