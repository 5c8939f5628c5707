#pragma once
// DataInput: one print job at a time. A job is opened on a card design and a CUPS
// destination (the CUPS job exists from then on, waiting for its document), filled field by
// field, and submitted: the card's sides are rendered to one PDF at the card's true size,
// kept as run/printserver/jobs/<id>.pdf, and sent to CUPS. A job that is reset or released
// before it is submitted is cancelled in CUPS, so no empty job is left waiting.
#include <cstdint>
#include <optional>
#include <string>

#include "card_renderer.h"
#include "design_folder.h"
#include "platform/automation/dispatch.h"

namespace lumbra::printsrv {

class DataInput : public DispatchObject {
 public:
  explicit DataInput(Services& services);
  ~DataInput() override;
  DataInput(const DataInput&) = delete;
  DataInput& operator=(const DataInput&) = delete;
  const DispatchTable& Dispatch() const override;

  void Reset();
  // Returns CUPS's job id. An empty printer means CUPS's default destination.
  std::int32_t OpenJob(const std::string& project, const std::string& card, std::int16_t encode,
                       std::int16_t print, const std::string& printer, std::int16_t count,
                       std::int16_t reserved, std::int16_t track_status);
  void SetText(std::int16_t id, const Variant& value);
  void SetImage(std::int16_t id, const std::string& path, std::int16_t reserved);
  // Every multi-part field of that name (without regard to case) with a part of that name.
  void SetPart(const std::string& field, const std::string& part, const Variant& value);
  void Submit();

 private:
  struct OpenJobState {
    carvix::OpenedDesign opened;
    carvix::CardValues values;
    std::string printer;
    std::int32_t id = 0;
  };
  OpenJobState& Job();
  void CancelOpenJob() noexcept;

  Services& services_;
  std::optional<OpenJobState> job_;
};

}  // namespace lumbra::printsrv
