#include "platform/process/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/base/files.h"

namespace lumbra {
namespace {

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumbra-launch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "drive_c" / "KX");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void WriteProgram(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  static bool Gone(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::filesystem::path root_;
};

TEST_F(LauncherTest, RunsAWindowsStyleCommandLineSplitAtBlanksAndReapsIt) {
  std::filesystem::path out = root_ / "args.txt";
  WriteProgram(root_ / "drive_c" / "KX" / "KX.exe", "#!/bin/sh\nprintf '%s|' \"$@\" > " + out.string() + "\n");
  FileSystem files(root_);
  LaunchResult result = LaunchCommandLine(files, "C:\\kx\\KX.exe -I  -NZIDEZ -PZIDEZ -S");
  ASSERT_TRUE(result.Started()) << result.code;
  EXPECT_GE(result.code, 32u);
  EXPECT_TRUE(Gone(result.pid)) << "the ended process is reaped, not left a zombie";
  std::ifstream in(out);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, "-I|-NZIDEZ|-PZIDEZ|-S|");
}

TEST_F(LauncherTest, FailuresUseThePlatformNumbers) {
  WriteProgram(root_ / "drive_c" / "KX" / "plain.exe", "no interpreter line\n");
  FileSystem files(root_);
  struct Case {
    std::string line;
    std::uint32_t code;
  };
  for (const Case& c : {Case{"", kLaunchFileNotFound}, Case{"C:\\KX\\missing.exe -S", kLaunchFileNotFound},
                        Case{"C:\\nowhere\\KX.exe", kLaunchPathNotFound}, Case{"C:\\KX\\plain.exe", kLaunchBadFormat},
                        Case{"C:\\KX", kLaunchBadFormat}, Case{"\\KX.exe -I", kLaunchFileNotFound}}) {
    LaunchResult result = LaunchCommandLine(files, c.line);
    EXPECT_EQ(result.code, c.code) << c.line;
    EXPECT_FALSE(result.Started()) << c.line;
  }
}

// What a started program inherited, as inheritance-report wrote it, once it has (30 s at most).
std::string InheritedBy(const std::filesystem::path& report) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!std::filesystem::exists(report)) return "no report from the started program within 30 s";
  std::ifstream in(report);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(LauncherTest, AStartedProgramInheritsNoDescriptorAndNoSignalState) {
  std::filesystem::create_symlink(INHERITANCE_REPORT_PATH, root_ / "drive_c" / "KX" / "report.exe");
  // What a server holds when it starts a program: files and sockets opened without
  // close-on-exec by libraries, stop signals blocked for sigwait, SIGPIPE ignored.
  const int file = ::open("/dev/null", O_RDONLY);
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sigset_t stop, previous_mask;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, &previous_mask);
  const auto previous_pipe = ::signal(SIGPIPE, SIG_IGN);

  const std::filesystem::path report = root_ / "inherited.txt";
  LaunchResult result = LaunchCommandLine(FileSystem(root_), "C:\\KX\\report.exe " + report.string());

  ::signal(SIGPIPE, previous_pipe);
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::close(file);
  ::close(socket);
  ASSERT_TRUE(result.Started()) << result.code;
  EXPECT_EQ(InheritedBy(report), "fds: 0 1 2\nblocked: 0000000000000000\nignored: 0000000000000000\n");
}

TEST(ProcessAlive, TellsRunningFromEnded) {
  EXPECT_TRUE(ProcessAlive(::getpid()));
  EXPECT_FALSE(ProcessAlive(0));
}

}  // namespace
}  // namespace lumbra
