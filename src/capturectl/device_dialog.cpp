#include "capturectl/device_dialog.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "capturectl/capture_server_client.h"
#include "platform/automation/com_error.h"
#include "platform/base/file_errors.h"
#include "platform/base/page_folders.h"
#include "platform/base/services.h"
#include "platform/base/text.h"
#include "platform/ui/user_interface.h"

namespace lumbra::capture {
namespace {

constexpr std::string_view kSectionMarker = "[InputDevices]";

bool BeginsWithNoCase(std::string_view entry, std::string_view text) {
  return entry.size() >= text.size() && EqualsNoCase(entry.substr(0, text.size()), text);
}

// The next line of `text` from `at`, through its line feed, at most `limit` characters
// (0: no limit), as a line-by-line read with a fixed buffer returns it.
std::string_view NextPiece(std::string_view text, std::size_t& at, std::size_t limit) {
  const std::size_t feed = text.find('\n', at);
  std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
  if (limit != 0 && end - at > limit) end = at + limit;
  const std::string_view piece = text.substr(at, end - at);
  at = end;
  return piece;
}

void ShowNote(Services& services, std::string text) {
  MessageBoxRequest request;
  request.text = std::move(text);
  request.caption = kDeviceDialogTitle;
  services.ui.ShowMessage(request);
}

}  // namespace

std::optional<std::string> DeviceNameOfLine(std::string_view line) {
  const std::size_t open = line.find('{');
  const std::size_t start = open == std::string_view::npos ? 0 : open + 1;
  const std::size_t close = line.find('}');
  if (close == std::string_view::npos || close < start) return std::nullopt;
  return std::string(line.substr(start, close - start));
}

std::vector<std::string> DeviceNamesOfIni(std::string_view text) {
  std::vector<std::string> names;
  std::size_t at = 0;
  bool in_section = false;
  while (at < text.size() && !in_section) {
    in_section = NextPiece(text, at, 0).find(kSectionMarker) != std::string_view::npos;
  }
  if (!in_section) return names;
  while (at < text.size()) {
    const std::string_view line = NextPiece(text, at, kDeviceLineRead);
    if (auto name = DeviceNameOfLine(line); name && !name->empty()) names.push_back(std::move(*name));
    if (line.find('[') != std::string_view::npos) break;
  }
  return names;
}

std::string InitialDeviceText(const std::vector<std::string>& entries, const std::string& device_text) {
  if (entries.empty()) return device_text;
  if (device_text.empty()) return entries.front();
  for (std::size_t step = 1; step <= entries.size(); ++step) {
    const std::string& entry = entries[step % entries.size()];
    if (BeginsWithNoCase(entry, device_text)) return entry;
  }
  return device_text;
}

std::vector<std::string> DeviceDialog::Entries(Services& services) const {
  std::vector<std::string> entries;
  if (capture_server_registered) {
    const ObjectRef server = CreateCaptureServer(services);
    if (!server) return entries;
    try {
      const std::int32_t count = GetDeviceCount(server);
      for (std::int32_t index = 0; index < count; ++index) {
        const DeviceInfo device = GetDeviceInfo(server, index);
        if (device.Offered()) entries.push_back(device.name);
      }
    } catch (const ComError& failure) {
      // The devices listed so far stay; the operator learns why the list may be short.
      ShowNote(services, "The capture server could not list its devices: " + std::string(failure.what()));
    }
    return entries;
  }
  std::string folder = services.root.SystemFolder();
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  const std::string path = folder + (production_is_kxx ? "\\kxx.ini" : "\\kx.ini");
  const ScopedWorkstationSettings settings;  // the production application's settings, ours to read
  std::ifstream in = services.files.OpenForReading(path);
  if (!in) {
    const int error = errno != 0 ? errno : ENOENT;
    ShowNote(services, FileAccessText(services.files, path, FileError(error)));
    return entries;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return DeviceNamesOfIni(text);
}

void DeviceDialog::Show(Services& services) {
  const std::vector<std::string> entries = Entries(services);
  DeviceChoiceRequest request;
  request.title = kDeviceDialogTitle;
  request.items = entries;
  request.current = InitialDeviceText(entries, device_text);
  request.max_length = kDeviceTextMax;
  if (auto chosen = services.ui.ChooseDevice(request)) device_text = std::move(*chosen);
}

}  // namespace lumbra::capture
