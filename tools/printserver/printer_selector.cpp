#include "printer_selector.h"

#include <algorithm>
#include <charconv>

#include "cups_client.h"
#include "platform/base/text.h"
#include "platform/ui/user_interface.h"

namespace lumbra::printsrv {
namespace {

constexpr const char* kCopiesHint = "The number of copies must be a whole number from 1 to 999.";
constexpr int kMaxCopies = 999;

std::optional<std::int16_t> Copies(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxCopies) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

}  // namespace

const DispatchTable& PrinterSelector::Dispatch() const {
  static const DispatchTable table = DispatchTable::For<PrinterSelector>("IPrinterSelector")
      .Method(1, "ShowDialog", &PrinterSelector::ShowDialog,
              {Arg("Application"), Arg("Printer"), Arg("Reserved"), Arg("PrintFlag"),
               Arg("EncodeFlag")})
      .Method(2, "Printer", &PrinterSelector::Printer)
      .Method(3, "PrintFlag", &PrinterSelector::PrintFlag)
      .Method(4, "EncodeFlag", &PrinterSelector::EncodeFlag)
      .Method(5, "Count", &PrinterSelector::Count);
  return table;
}

std::int32_t PrinterSelector::ShowDialog(const std::string& application, const std::string& printer, std::int32_t,
                                         std::int32_t print_flag, std::int32_t encode_flag) {
  printer_ = printer;
  print_flag_ = print_flag != 0 ? 1 : 0;
  encode_flag_ = encode_flag != 0 ? 1 : 0;
  const std::string caption = AnsiFromUtf8(application) + " - Print";
  std::vector<std::string> printers;
  std::string fallback;
  try {
    CupsConnection cups(services_.registry);
    for (const std::string& name : cups.Destinations()) printers.push_back(AnsiFromUtf8(name));
    fallback = AnsiFromUtf8(cups.DefaultDestination());
  } catch (const CupsError& error) {
    services_.ui.ShowMessage({.text = "No printer can be chosen: " + AnsiFromUtf8(error.what()), .caption = caption,
                              .icon = Icon::Error});
    return 0;
  }
  if (printers.empty()) {
    services_.ui.ShowMessage({.text = "No printer is set up in CUPS.", .caption = caption, .icon = Icon::Error});
    return 0;
  }
  std::string selected = AnsiFromUtf8(printer);
  if (std::find(printers.begin(), printers.end(), selected) == printers.end()) {
    selected = fallback.empty() ? printers.front() : fallback;
  }
  std::vector<FormField> fields = {
      {.label = "Printer", .value = selected, .choices = printers},
      {.label = "Copies", .value = std::to_string(count_)},
      {.label = "Print the card", .value = print_flag_ ? "1" : "0", .check_box = true},
      {.label = "Encode the card", .value = encode_flag_ ? "1" : "0", .check_box = true},
  };
  for (;;) {
    const auto values = services_.ui.EditForm(caption, fields);
    if (!values) return 0;
    const auto copies = Copies((*values)[1]);
    if (!copies) {
      // Asked again with what the user typed, so nothing else is lost.
      for (std::size_t i = 0; i < fields.size(); ++i) fields[i].value = (*values)[i];
      services_.ui.ShowMessage({.text = kCopiesHint, .caption = caption, .icon = Icon::Warning});
      continue;
    }
    printer_ = Utf8FromAnsi((*values)[0]);
    count_ = *copies;
    print_flag_ = (*values)[2] == "1" ? 1 : 0;
    encode_flag_ = (*values)[3] == "1" ? 1 : 0;
    return 1;
  }
}

}  // namespace lumbra::printsrv
