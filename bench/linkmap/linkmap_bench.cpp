// linkmap_bench [KIB ...]
// Reads files that a server could send to make the link map's readers slow: a link file of
// nothing but "[a]" lines (every line a section header, each with its FieldType looked up) and
// a site ini with two long numbered sections (the link map and a link's fields), each of the
// given sizes (default 256, 512 and 1024 KiB). Prints the median of five reads of each, and
// fails when the time per line grows with the file (more than twice the smallest size's figure
// at the largest) or when the largest link file takes a second or more.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "linkmap/form_link_map.h"
#include "platform/base/files.h"
#include "platform/base/root.h"
#include "platform/ui/scripted_ui.h"

namespace {

namespace fs = std::filesystem;
using lumbra::CFormLinkMap;

constexpr std::size_t kKiB = 1024;
constexpr int kRuns = 5;

double MedianSeconds(const std::function<void()>& run) {
  std::vector<double> seconds;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[kRuns / 2];
}

// Whole lines of `line` up to `bytes`.
std::string Repeated(const std::string& line, std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  while (text.size() + line.size() <= bytes) text += line;
  return text;
}

// Numbered entries as the site ini holds them: 1=K1<B6>LINK<B6>CARD ... up to `bytes`.
std::string NumberedEntries(std::size_t bytes) {
  std::string text;
  for (std::size_t n = 1; text.size() < bytes; ++n) {
    text += std::to_string(n) + "=K" + std::to_string(n) + "\xB6LINK\xB6" "CARD\n";
  }
  return text;
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Row {
  std::string what;
  std::size_t bytes;
  std::size_t lines;
  double seconds;
  double NanosecondsPerLine() const { return seconds * 1e9 / static_cast<double>(lines); }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]) * kKiB);
  if (sizes.empty()) sizes = {256 * kKiB, 512 * kKiB, 1024 * kKiB};

  std::string pattern = (fs::temp_directory_path() / "linkmap-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path root = pattern;
  const lumbra::RootLayout layout{root};
  fs::create_directories(layout.SystemDir());
  const lumbra::FileSystem files(root);
  lumbra::ScriptedUi ui;
  CFormLinkMap map(lumbra::LinkMapOptions::PrintControl(), files, ui, layout.SystemFolder());

  std::vector<Row> rows;
  for (const std::size_t size : sizes) {
    const std::string link = Repeated("[a]\n", size);
    const fs::path link_path = layout.SystemDir() / "HOSTILE.LNK";
    Write(link_path, link);
    const double link_seconds = MedianSeconds([&] {
      std::string card;
      std::string section = "xx";  // as the batch run reads it
      std::size_t events = 0;
      map.ReadLinkFile(link_path.string(), card, section, events);
    });
    rows.push_back({"link file of \"[a]\" lines", link.size(), link.size() / 4, link_seconds});

    // The link map's section and the link's field section, each of the size.
    const std::string site = "[IDLINKPRODUCTION]\n" + NumberedEntries(size) + "[LINK]\n" + NumberedEntries(size);
    Write(layout.SystemDir() / "ostrel.ini", site);
    const auto site_lines = static_cast<std::size_t>(std::count(site.begin(), site.end(), '\n'));
    const double site_seconds = MedianSeconds([&] {
      map.LoadIdLinkMap(layout.SystemFolder());
      map.LoadFieldMap("K1");
    });
    rows.push_back({"site ini, numbered keys", site.size(), site_lines, site_seconds});
  }
  fs::remove_all(root);

  std::printf("%-26s %10s %9s %10s %12s\n", "file", "bytes", "lines", "median ms", "ns per line");
  for (const Row& row : rows) {
    std::printf("%-26s %10zu %9zu %10.1f %12.1f\n", row.what.c_str(), row.bytes, row.lines, row.seconds * 1e3,
                row.NanosecondsPerLine());
  }
  bool ok = true;
  for (std::size_t kind = 0; kind < 2; ++kind) {
    const Row& small = rows[kind];
    const Row& large = rows[rows.size() - 2 + kind];
    const double growth = large.NanosecondsPerLine() / small.NanosecondsPerLine();
    std::printf("%s: time per line at %zu KiB is %.2f x that at %zu KiB (goal <= 2)\n", small.what.c_str(),
                sizes.back() / kKiB, growth, sizes.front() / kKiB);
    ok = ok && growth <= 2.0;
  }
  const double largest_link = rows[rows.size() - 2].seconds;
  std::printf("%zu KiB link file: %.1f ms (goal < 1000)\n", sizes.back() / kKiB, largest_link * 1e3);
  ok = ok && largest_link < 1.0;
  return ok ? 0 : 1;
}
