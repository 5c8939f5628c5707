#include "platform/base/root.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/base/text.h"
#include "platform/process/process_stat.h"

namespace lumbra {
namespace {

std::filesystem::path HomeFolder() {
  std::string home = GetHostEnvironment("HOME");
  if (home.empty()) {
    // Services started without a login environment still have a password-file entry.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) home = entry->pw_dir;
  }
  if (home.empty()) {
    throw std::runtime_error("cannot find the workstation root: LUMBRA_ROOT, XDG_DATA_HOME and HOME are all unset");
  }
  return home;
}

// Our folders hold ID photos and personal card data: only the operator may enter them.
void CreateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  const bool created = std::filesystem::create_directories(folder, error);
  if (error) {
    throw std::runtime_error("cannot create the folder " + folder.string() + ": " + error.message());
  }
  if (created) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
}

// A user's login name, or the number when the password file has none.
std::string UserName(uid_t uid) {
  if (const passwd* entry = getpwuid(uid); entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
  return std::to_string(uid);
}

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Another local user who can change these folders could plant a class registration whose
// module we load, a kx.ini that names the program we start, or a fake channel socket. So, as
// ssh does with its own files, we refuse such a folder instead of using it.
void CheckFolderIsPrivate(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    throw std::runtime_error("cannot examine the workstation folder " + folder.string() + ": " +
                             std::strerror(errno));
  }
  const uid_t me = ::geteuid();
  if (info.st_uid != me && info.st_uid != 0) {
    throw std::runtime_error("the workstation folder " + folder.string() + " belongs to " + UserName(info.st_uid) +
                             ", not to you, so that user could change what runs here. Fix: chown " + UserName(me) +
                             " '" + folder.string() + "', or set LUMBRA_ROOT to a folder of your own");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw std::runtime_error("the workstation folder " + folder.string() + " is writable by group or others (mode " +
                             OctalMode(info.st_mode) + "), so another local user could change what runs here. Fix: chmod go-w '" +
                             folder.string() + "'");
  }
}

// A new registry folder is made under another name with the first-registration marker inside,
// and renamed into place: whoever sees it sees the marker until the registration is done.
void CreateRegistryFolder(const RootLayout& layout) {
  std::error_code error;
  if (std::filesystem::exists(layout.RegistryDir(), error) || error) return;
  constexpr std::string_view kMaking = ".registry.";
  // One left by a process killed while it made it: its number is a process no longer there.
  for (std::filesystem::directory_iterator it(layout.root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kMaking)) continue;
    const std::optional<ProcessStat> maker = ReadProcessStat(std::atoi(name.c_str() + kMaking.size()));
    std::error_code ignored;
    if (!maker || !maker->Running()) std::filesystem::remove_all(it->path(), ignored);
  }
  const std::filesystem::path making = layout.root / (std::string(kMaking) + std::to_string(::getpid()));
  std::filesystem::remove_all(making, error);
  CreateFolder(making);
  std::ofstream(making / layout.FirstRegistrationMarker().filename()) << "";
  std::filesystem::rename(making, layout.RegistryDir(), error);
  // Another process made it first: its folder, and its marker, count.
  if (error) std::filesystem::remove_all(making, error);
}

}  // namespace

RootLayout RootLayout::FromEnvironment() {
  if (std::string root = GetHostEnvironment("LUMBRA_ROOT"); !root.empty()) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(root, error);
    return RootLayout{error ? std::filesystem::path(root) : absolute};
  }
  // A relative XDG_DATA_HOME is invalid and is ignored, as the base-directory rules require.
  std::filesystem::path data_home = GetHostEnvironment("XDG_DATA_HOME");
  if (data_home.empty() || data_home.is_relative()) data_home = HomeFolder() / ".local" / "share";
  return RootLayout{data_home / "lumbra"};
}

std::filesystem::path RootLayout::DriveDir(char letter) const {
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  return root / (std::string("drive_") + lower);
}

namespace {

// A host text as component text; `what` names it in the refusal.
std::string SpelledInCodePage(const std::string& host_text, const std::string& what, const std::string& fix) {
  if (auto ansi = ExactAnsiFromUtf8(host_text)) return std::move(*ansi);
  throw std::runtime_error(what + " " + host_text + ": " + *WhyNotAnsi(host_text) +
                           ", so the components could not name it. " + fix);
}

}  // namespace

std::string RootLayout::SystemFolder() const {
  return SpelledInCodePage(SystemDir().string(), "the workstation's system folder is",
                           "Choose a root the code page can spell (LUMBRA_ROOT), or set the code page that holds the "
                           "letter.") +
         "\\";
}

void RootLayout::CheckSpelledInCodePage() const { SystemFolder(); }

void RootLayout::EnsureCreated() const {
  // The root first: nothing is made inside a folder someone else controls.
  CreateFolder(root);
  CheckFolderIsPrivate(root);
  for (const std::filesystem::path& folder : {SystemDir(), RegistryDir(), RunDir(), DriveDir('c')}) {
    CreateFolder(folder);
    CheckFolderIsPrivate(folder);
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() == 7 && name.starts_with("drive_") && it->is_directory(error)) CheckFolderIsPrivate(it->path());
  }
}

void RootLayout::EnsureCreatedForFirstRegistration() const {
  CreateFolder(root);
  CheckFolderIsPrivate(root);
  CreateRegistryFolder(*this);
  EnsureCreated();
}

std::string GetEnvironment(std::string_view name) {
  return SpelledInCodePage(GetHostEnvironment(name), "the environment variable " + std::string(name) + " is",
                           "Set it to a folder the code page can spell.");
}

std::string GetHostEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace lumbra
