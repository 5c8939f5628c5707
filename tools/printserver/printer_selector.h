#pragma once
// PrinterSelector: the print dialog. It offers CUPS's destinations with the given printer
// selected, the number of copies, and the print and encode flags; what the user confirmed is
// read back afterwards.
#include <cstdint>
#include <string>

#include "platform/automation/dispatch.h"
#include "platform/base/services.h"

namespace lumbra::printsrv {

class PrinterSelector : public DispatchObject {
 public:
  explicit PrinterSelector(Services& services) : services_(services) {}
  const DispatchTable& Dispatch() const override;

  // 1 when the user confirmed, 0 otherwise. `reserved` is passed as 0 and not used.
  std::int32_t ShowDialog(const std::string& application, const std::string& printer, std::int32_t reserved,
                          std::int32_t print_flag, std::int32_t encode_flag);
  std::string Printer() const { return printer_; }
  std::int16_t PrintFlag() const { return print_flag_; }
  std::int16_t EncodeFlag() const { return encode_flag_; }
  std::int16_t Count() const { return count_; }

 private:
  Services& services_;
  std::string printer_;  // UTF-8
  std::int16_t print_flag_ = 0;
  std::int16_t encode_flag_ = 0;
  std::int16_t count_ = 1;
};

}  // namespace lumbra::printsrv
