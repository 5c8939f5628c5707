#pragma once
// The device dialog: an editable list of capture devices, filled from the capture server or
// from the "[InputDevices]" section of the production application's ini, with the current
// device pre-selected. The control owns one and reuses it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

struct Services;

namespace capture {

inline constexpr char kDeviceDialogTitle[] = "Please Select Capture Device";
inline constexpr std::size_t kDeviceTextMax = 40;
// A device line is read in pieces of at most this many characters.
inline constexpr std::size_t kDeviceLineRead = 198;

// The device name of one line of the device list: the text between the first "{" (the line's
// start when it has none) and the first "}"; nullopt when there is no "}" or it comes first.
std::optional<std::string> DeviceNameOfLine(std::string_view line);

// The device names of an ini text: the lines after the first one containing "[InputDevices]",
// up to and including the first one containing "[". Empty names are skipped.
std::vector<std::string> DeviceNamesOfIni(std::string_view text);

// What the dialog's edit shows when it opens: the first entry that begins with the device
// text (case ignored), searched from the second entry round to the first; the first entry
// for an empty text; else the text itself.
std::string InitialDeviceText(const std::vector<std::string>& entries, const std::string& device_text);

struct DeviceDialog {
  std::string device_text;
  bool production_is_kxx = false;
  bool capture_server_registered = false;

  // Fills the list, shows the dialog, and takes the edit text back on "OK".
  void Show(Services& services);

 private:
  std::vector<std::string> Entries(Services& services) const;
};

}  // namespace capture
}  // namespace lumbra
