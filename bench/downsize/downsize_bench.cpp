// Times DownSize against two size-targeted JPEG writers, ImageMagick's jpeg:extent and
// jpegoptim --size, and against the floor (one decode and one encode at the final pass's size
// and level), on the photos given. DownSize and the peers are timed the same way: each as a
// whole process, started and waited for, the three taking turns run after run. Every output is
// checked against its budget, and every peer's exit status.
//   downsize_bench WORK_FOLDER PHOTO...
//   downsize_bench --one FILE BUDGET STEP LEVEL PERCENT   (one DownSize in place; prints its result)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "downsize/down_size.h"
#include "downsize/image_decode.h"
#include "downsize/jpeg_pass.h"
#include "downsize/pass_runner.h"
#include "platform/base/clock.h"
#include "platform/base/registry.h"
#include "platform/ui/scripted_ui.h"

extern char** environ;

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRepeats = 5;

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename Work>
double MedianSeconds(Work work) {
  std::vector<double> times;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct ProcessEnd {
  int exit = -1;     // -1 when it did not end normally
  double cpu = 0;    // user and system seconds, from wait4
};

// Runs a program with its standard output going to `output`.
ProcessEnd RunProcess(std::vector<std::string> args, const fs::path& output) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// Wall time around a process, and its CPU time.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

template <typename Run>
Timing TimeRun(Run run) {
  const auto start = Clock::now();
  const double cpu = run().cpu;
  return {std::chrono::duration<double>(Clock::now() - start).count(), cpu};
}

// Medians of wall and CPU time, each on its own.
Timing Median(std::vector<Timing> runs) {
  std::vector<double> walls, cpus;
  for (const Timing& run : runs) {
    walls.push_back(run.wall);
    cpus.push_back(run.cpu);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

// The Debian package's convert, called directly: a wrapper earlier in PATH would add its own start-up.
const char* ConvertProgram() {
  const char* set = std::getenv("MAGICK_CONVERT");
  return set && *set ? set : "/usr/bin/convert";
}

ProcessEnd RunImageMagick(const fs::path& in, const fs::path& out, int budget) {
  return RunProcess({ConvertProgram(), in.string(), "-define", "jpeg:extent=" + std::to_string(budget), out.string()},
                    "/dev/null");
}

// jpegoptim's target is in kilobytes of 1024 bytes: the largest that stays within the budget.
ProcessEnd RunJpegoptim(const fs::path& in, const fs::path& out, int budget) {
  return RunProcess({"jpegoptim", "--quiet", "--size=" + std::to_string(budget / 1024), "--stdout", in.string()}, out);
}

// DownSize in a process of its own, on a fresh copy of the photo; `exit` is its return value.
ProcessEnd RunDownSize(const fs::path& copy, const fs::path& result_file, int budget, int step, int level,
                       int percent) {
  ProcessEnd end = RunProcess({"/proc/self/exe", "--one", copy.string(), std::to_string(budget), std::to_string(step),
                               std::to_string(level), std::to_string(percent)},
                              result_file);
  std::ifstream in(result_file);
  if (end.exit != 0 || !(in >> end.exit)) throw std::runtime_error("DownSize process failed");
  return end;
}

struct Case {
  int budget, step, level, percent;
};

struct Row {
  std::string text;
  bool gave_up = false;  // DownSize returned -9999: no pass fits
  double ratio_magick = 0, ratio_jpegoptim = 0;          // wall time, peer / DownSize
  double cpu_ratio_magick = 0, cpu_ratio_jpegoptim = 0;  // CPU time, peer / DownSize
  bool within = true;       // DownSize returned 1 and its output meets the budget
  bool peers_ended = true;  // both peers exited 0 (their output may still be over the budget)
};

struct FinalPass {
  PassParams pass;
  int passes = 0;
};

// The pass DownSize stops at, found by running the loop once more from the same pixels.
FinalPass FindFinalPass(const PixelPyramid& picture, std::int64_t file_size, const Case& c) {
  LoopStart start;
  start.size = file_size;
  start.budget = c.budget;
  start.step = c.step;
  start.percent = c.percent;
  start.first = {picture.Source().width, picture.Source().height, c.level};
  const LoopEnd end = RunPasses(start, [&picture](const PassParams& pass) {
    JpegEncoder encoder;
    return EncodePass(encoder, picture, pass.width, pass.height, static_cast<int>(pass.level));
  });
  const auto plan = PlanPasses(start.first, c.step, c.percent);
  return {plan[std::min<std::size_t>(end.passes, plan.size()) - 1], end.passes};
}

// One DownSize of FILE in place, in a work folder beside it; prints the return value.
int RunOne(char** argv) {
  const fs::path file = fs::absolute(argv[2]);
  const fs::path work = file.parent_path() / "one";
  fs::create_directories(work);
  FileSystem files(work);
  Registry registry(work / "registry");
  VirtualClock clock;
  ScriptedUi ui;
  Services services{RootLayout{work}, files, registry, clock, ui};
  DownSize downsize(services);
  downsize.ShowErrors(0);
  std::printf("%d\n", downsize.DownSizeFile(file.string(), std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]),
                                            std::stoi(argv[6])));
  return 0;
}

// A peer's output: its size, "OVER" when it misses the budget (shown, not counted: neither peer
// promises to hold it), or its exit status when it failed.
std::string Outcome(int exit, const fs::path& out, int budget, bool& ended) {
  if (exit != 0) {
    ended = false;
    return "exit " + std::to_string(exit);
  }
  const auto size = fs::file_size(out);
  return std::to_string(size) + (size > static_cast<std::uintmax_t>(budget) ? " OVER" : "");
}

void PrintTable(const std::vector<Row>& rows, bool gave_up) {
  std::printf("| photo | budget | nChangeCompression, nCompression, nPercent | DownSize result | ImageMagick bytes | "
              "jpegoptim bytes | DownSize s wall / CPU | ImageMagick s wall / CPU | jpegoptim s wall / CPU | floor s | "
              "ImageMagick / DownSize wall / CPU | jpegoptim / DownSize wall / CPU | DownSize / floor (wall) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    if (row.gave_up == gave_up) std::printf("%s", row.text.c_str());
  }
}

int Main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--one") return RunOne(argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: downsize_bench WORK_FOLDER PHOTO...\n");
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  fs::create_directories(work);

  std::vector<Row> rows;
  for (int i = 2; i < argc; ++i) {
    const fs::path photo = argv[i];
    const auto bytes = ReadBytes(photo);
    const PixelPyramid picture(DecodeImage(bytes).value);
    const Pixels& pixels = picture.Source();
    for (const int budget : {200'000, 50'000, 20'000}) {
      for (const Case c : {Case{budget, 10, 2, 0}, Case{budget, 10, 2, 10}}) {
        const fs::path copy = work / "photo.jpg";
        // The three take turns, run after run, so that a change in the machine's load falls on
        // all of them alike. The copy is made before the clock starts, as the peers read the
        // photo where it is.
        int status = 0, magick_exit = 0, jpegoptim_exit = 0;
        std::vector<Timing> our_runs, magick_runs, jpegoptim_runs;
        for (int run = 0; run < kRepeats; ++run) {
          fs::copy_file(photo, copy, fs::copy_options::overwrite_existing);
          our_runs.push_back(TimeRun([&] {
            const ProcessEnd end = RunDownSize(copy, work / "result.txt", c.budget, c.step, c.level, c.percent);
            status = end.exit;
            return end;
          }));
          magick_runs.push_back(TimeRun([&] {
            const ProcessEnd end = RunImageMagick(photo, work / "magick.jpg", c.budget);
            magick_exit = end.exit;
            return end;
          }));
          jpegoptim_runs.push_back(TimeRun([&] {
            const ProcessEnd end = RunJpegoptim(photo, work / "jpegoptim.jpg", c.budget);
            jpegoptim_exit = end.exit;
            return end;
          }));
        }
        const Timing ours = Median(our_runs), magick = Median(magick_runs), jpegoptim = Median(jpegoptim_runs);
        const auto result = fs::file_size(copy);
        const FinalPass last = FindFinalPass(picture, static_cast<std::int64_t>(bytes.size()), c);
        const PassParams& final_pass = last.pass;
        const double floor = MedianSeconds([&] {
          const PixelPyramid decoded(DecodeImage(ReadBytes(photo)).value);
          JpegEncoder encoder;
          EncodePass(encoder, decoded, final_pass.width, final_pass.height,
                     static_cast<int>(final_pass.level));
        });
        Row row;
        row.gave_up = status == -9999;
        row.within = status == 1 && result <= static_cast<std::uintmax_t>(c.budget);
        const std::string magick_outcome = Outcome(magick_exit, work / "magick.jpg", c.budget, row.peers_ended);
        const std::string jpegoptim_outcome = Outcome(jpegoptim_exit, work / "jpegoptim.jpg", c.budget, row.peers_ended);
        row.ratio_magick = magick.wall / ours.wall;
        row.ratio_jpegoptim = jpegoptim.wall / ours.wall;
        row.cpu_ratio_magick = magick.cpu / ours.cpu;
        row.cpu_ratio_jpegoptim = jpegoptim.cpu / ours.cpu;
        char line[1024];
        std::snprintf(line, sizeof line,
                      "| %s %dx%d | %d | %d, %d, %d | %d: %ju bytes, %dx%d level %jd, %d passes | %s | %s | "
                      "%.3f / %.3f | %.3f / %.3f | %.3f / %.3f | %.3f | %.2f / %.2f | %.2f / %.2f | %.2f |\n",
                      photo.filename().c_str(), pixels.width, pixels.height, c.budget, c.step, c.level, c.percent,
                      status, static_cast<std::uintmax_t>(result), final_pass.width, final_pass.height,
                      static_cast<std::intmax_t>(final_pass.level), last.passes, magick_outcome.c_str(),
                      jpegoptim_outcome.c_str(), ours.wall, ours.cpu, magick.wall, magick.cpu, jpegoptim.wall,
                      jpegoptim.cpu, floor, row.ratio_magick, row.cpu_ratio_magick, row.ratio_jpegoptim,
                      row.cpu_ratio_jpegoptim, ours.wall / floor);
        row.text = line;
        rows.push_back(row);
        std::fprintf(stderr, "%s", line);
      }
    }
  }
  // What every DownSize process pays before its first pass: start-up (the shared libraries of
  // the runner and the image library), the backup and the header, measured on the first photo
  // with a budget it already meets, so that no pass runs.
  std::vector<Timing> start_runs;
  for (int run = 0; run < kRepeats; ++run) {
    fs::copy_file(argv[2], work / "photo.jpg", fs::copy_options::overwrite_existing);
    start_runs.push_back(TimeRun([&] { return RunDownSize(work / "photo.jpg", work / "result.txt", 1 << 30, 10, 2, 0); }));
  }
  const Timing start = Median(start_runs);
  std::printf("DownSize without a pass (start-up, backup, header): %.3f s wall / %.3f s CPU\n\n", start.wall, start.cpu);
  std::printf("Cases where a pass fits the budget:\n\n");
  PrintTable(rows, false);
  std::printf("\nCases where no pass fits (DownSize returns -9999 and keeps its last pass):\n\n");
  PrintTable(rows, true);
  // The goal is read where a pass fits; the -9999 rows are shown apart and not counted.
  bool faster = true, within = true, peers_ended = true;
  double magick_low = 1e9, magick_high = 0, jpegoptim_low = 1e9, jpegoptim_high = 0;
  double magick_cpu_low = 1e9, jpegoptim_cpu_low = 1e9;
  for (const Row& row : rows) {
    if (row.gave_up) continue;
    magick_low = std::min(magick_low, row.ratio_magick);
    magick_high = std::max(magick_high, row.ratio_magick);
    jpegoptim_low = std::min(jpegoptim_low, row.ratio_jpegoptim);
    jpegoptim_high = std::max(jpegoptim_high, row.ratio_jpegoptim);
    magick_cpu_low = std::min(magick_cpu_low, row.cpu_ratio_magick);
    jpegoptim_cpu_low = std::min(jpegoptim_cpu_low, row.cpu_ratio_jpegoptim);
    faster = faster && row.ratio_magick > 1 && row.ratio_jpegoptim > 1;
    within = within && row.within;
    peers_ended = peers_ended && row.peers_ended;
  }
  std::printf("\nWhere a pass fits (above 1: DownSize is faster): ImageMagick / DownSize %.2f to %.2f in wall time "
              "(worst %.2f in CPU time), jpegoptim / DownSize %.2f to %.2f (worst %.2f in CPU time); faster than "
              "both in every case: %s; every DownSize output within its budget: %s; every peer ended well: %s\n",
              magick_low, magick_high, magick_cpu_low, jpegoptim_low, jpegoptim_high, jpegoptim_cpu_low,
              faster ? "yes" : "NO", within ? "yes" : "NO", peers_ended ? "yes" : "NO");
  return faster && within && peers_ended ? 0 : 1;
}

}  // namespace
}  // namespace lumbra

int main(int argc, char** argv) { return lumbra::Main(argc, argv); }
