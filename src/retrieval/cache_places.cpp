#include "retrieval/cache_places.h"

#include <array>

#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/base/win_path.h"

namespace lumbra {
namespace {

// The production application's settings and the site inis the controls fetch themselves.
constexpr std::array<std::string_view, 4> kWorkstationInis = {"KX.INI", "KXX.INI", "OSTREL.INI", "FENNIC.INI"};

}  // namespace

CachePath JoinCacheName(std::string_view folder, std::string_view name) {
  if (!win_path::IsPlainName(name)) {
    return {"", "The file name \"" + std::string(name) + "\" points outside the folder " + std::string(folder) +
                    "; nothing is fetched or deleted for it."};
  }
  return {win_path::Join(folder, name), ""};
}

CachePlaces::CachePlaces(std::string system_folder, std::string production_data_folder, std::string data_folder_problem)
    : system_folder_(std::move(system_folder)),
      production_data_folder_(std::move(production_data_folder)),
      data_folder_problem_(std::move(data_folder_problem)) {}

std::string CachePlaces::Folder(std::string_view sub_folder) const {
  return production_data_folder_ + "\\" + std::string(sub_folder);
}

CachePath CachePlaces::In(std::string_view sub_folder, std::string_view name) const {
  if (!data_folder_problem_.empty()) return UnknownDataFolder(name);
  return JoinCacheName(Folder(sub_folder), name);
}

CachePath CachePlaces::UnknownDataFolder(std::string_view name) const {
  return {"", data_folder_problem_ + "; nothing is fetched for " + std::string(name) + "."};
}

CachePath CachePlaces::SupportIni(std::string_view ini_name) const {
  const std::string upper = UpperAnsi(ini_name);
  for (const std::string_view own : kWorkstationInis) {
    if (upper == own) {
      return {"", "The support ini \"" + std::string(ini_name) + "\" of an event handler has the name of one of " +
                      "this workstation's own files in " + system_folder_ + "; it is not fetched."};
    }
  }
  return JoinCacheName(system_folder_, ini_name);
}

CachePath CachePlaces::BatchPhoto(std::string_view number) const {
  if (!data_folder_problem_.empty()) return UnknownDataFolder(std::string(number) + ".jpg");
  return JoinCacheName(production_data_folder_, std::string(number) + ".jpg");
}

bool FileInFolder(const FileSystem& files, std::string_view folder, std::string_view name) {
  return win_path::IsPlainName(name) && files.FindFirst(win_path::Join(folder, name)).has_value();
}

void DeleteLocalFile(const FileSystem& files, std::string_view path) { files.Delete(path); }

}  // namespace lumbra
