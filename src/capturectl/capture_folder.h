#pragma once
// The folder a capture is written to: TEMP, else "c:\TEMP"; when it cannot be entered, its
// twin on the other drive.
#include <string>

namespace lumbra {

class FileSystem;

namespace capture {

struct CaptureFolder {
  bool usable = false;
  // Usable: the folder, ending with "\". Otherwise the alternative that failed last.
  std::string folder;
};

// Makes the folder the process's current folder. `temp` is TEMP's value (Windows-1252, may be
// a Windows path or a host path).
CaptureFolder ResolveCaptureFolder(const FileSystem& files, std::string temp);

// The twin on the other drive: a drive path is lower-cased and its letter swapped ("c" to "d",
// anything else to "c"); a host path below a drive folder of the root moves to the other
// drive's folder the same way; any other host path has no twin and is returned unchanged.
std::string OtherDriveFolder(const FileSystem& files, const std::string& folder);

}  // namespace capture
}  // namespace lumbra
