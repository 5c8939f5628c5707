#include "design_folder.h"

#include <iterator>

#include "platform/automation/com_error.h"
#include "platform/base/text.h"
#include "card_picture_file.h"
#include "platform/base/win_path.h"
#include "printserver/outside_classes.h"

namespace lumbra::carvix {
namespace {

// Far beyond any layout; a bigger file is a mistake, not a card.
constexpr std::uint64_t kMaxDesignFileBytes = 16 * 1024 * 1024;

// The file's text, or nullopt when it does not exist.
std::optional<std::string> ReadDesignFile(const Services& services, const std::string& path, const std::string& source) {
  if (!services.files.Exists(path)) return std::nullopt;
  const auto size = services.files.Size(path);
  if (!size || *size > kMaxDesignFileBytes) {
    throw ComError(E_FAIL, Utf8FromAnsi(path) + ": larger than 16 MiB, not a card design", source);
  }
  std::ifstream in = services.files.OpenForReading(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) throw ComError(E_FAIL, Utf8FromAnsi(path) + ": cannot be read", source);
  return text;
}

}  // namespace

std::string DirectoryValue(const Services& services, std::string_view value_name) {
  const auto value = services.registry.ReadValue(Hive::LocalMachine, outside::kCarvixDirectoriesKey, value_name);
  return value ? value->AsText() : "";
}

OpenedDesign OpenDesign(const Services& services, const std::string& project, const std::string& card,
                        const std::string& source) {
  std::string folder = DirectoryValue(services, outside::kProjectsValue);
  if (folder.empty()) {
    throw ComError(E_FAIL,
                   "The card-design projects folder is not set (value \"Projects\" of HKEY_LOCAL_MACHINE\\" +
                       std::string(outside::kCarvixDirectoriesKey) + ")",
                   source);
  }
  // The names are the page's: each stays inside its folder, whatever the page's folders allow.
  for (const auto& [kind, name] : {std::pair{"project", &project}, std::pair{"card design", &card}}) {
    if (!name->empty() && !win_path::IsPlainName(AnsiFromUtf8(*name))) {
      throw ComError(E_INVALIDARG,
                     "The " + std::string(kind) + " \"" + *name +
                         "\" is not a plain name (it holds a path separator or a drive, or is \".\" or \"..\")",
                     source);
    }
  }
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  folder += AnsiFromUtf8(project);
  const std::string layout_path = folder + "\\" + AnsiFromUtf8(card) + ".cvc";
  const std::string project_path = folder + "\\" + AnsiFromUtf8(project) + ".cvp";
  try {
    const auto layout = ReadDesignFile(services, layout_path, source);
    if (!layout) {
      throw ComError(E_FILENOTFOUND, "The card layout " + Utf8FromAnsi(layout_path) + " does not exist", source);
    }
    OpenedDesign opened{ParseCardDesign(*layout, Utf8FromAnsi(layout_path)), folder};
    if (const auto project_file = ReadDesignFile(services, project_path, source)) {
      ParseProjectFile(*project_file, Utf8FromAnsi(project_path));
    }
    return opened;
  } catch (const DesignError& error) {
    throw ComError(E_FAIL, error.what(), source);
  }
}

BitmapLocator BitmapsOf(const Services& services, const std::string& project_folder) {
  const FileSystem* files = &services.files;
  return [files, project_folder](const std::string& name) {
    std::string problem;
    return ReadPicture(*files, project_folder + "\\" + AnsiFromUtf8(name), problem);
  };
}

}  // namespace lumbra::carvix
