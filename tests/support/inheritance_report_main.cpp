// inheritance-report FILE [PROGRAM ARGS...]: writes what this process inherited to FILE, one
// "name: value" line each (fds: the open descriptors; blocked, ignored: the signal masks as
// /proc shows them; the C library's own two signals, 32 and 33, left out: its process
// starter leaves them ignored in every child, and only the C library uses them), then runs PROGRAM with ARGS in its place when given. The file is written
// whole under a temporary name and renamed, so a reader never meets half of it.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: inheritance-report FILE [PROGRAM ARGS...]\n");
    return 2;
  }
  std::string fds;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] == '.' || std::stoi(entry->d_name) == own) continue;
      fds += (fds.empty() ? "" : " ") + std::string(entry->d_name);
    }
    ::closedir(folder);
  }
  std::string blocked, ignored;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) blocked = line.substr(line.find_first_not_of(" \t", 7));
    if (line.starts_with("SigIgn:")) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16) & ~(3ULL << 31);
      char text[17];
      std::snprintf(text, sizeof text, "%016llx", mask);
      ignored = text;
    }
  }
  status.close();
  const std::string file = argv[1];
  const std::string temporary = file + ".partial";
  std::ofstream(temporary) << "fds: " << fds << "\nblocked: " << blocked << "\nignored: " << ignored << "\n";
  std::rename(temporary.c_str(), file.c_str());
  if (argc > 2) {
    ::execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 127;
  }
  return 0;
}
