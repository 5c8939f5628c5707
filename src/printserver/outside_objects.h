#pragma once
// Thin proxies for the outside automation objects the print-server path drives: the
// card-design application's ICard, PreviewA, PreviewB and SettingsObject, and the print
// server's DataInput, JobManager and PrinterSelector. Each member is one call by dispatch
// identifier (or, for the custom interfaces, by position), with the arguments converted to
// the automation kinds the object expects and text converted between Windows-1252 and the
// automation strings.
//
// An object that could not be created stays empty; every call on it fails with E_POINTER, as
// a call through a null interface pointer does. Failures are thrown as ComError.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/com_error.h"
#include "platform/automation/dispatch.h"
#include "printserver/outside_classes.h"

namespace lumbra {

struct Services;

// The text a message shows for a failed call: the system's text for the code.
std::string FailureStandardText(const ComError& failure);

class OutsideObject {
 public:
  bool Empty() const { return object_ == nullptr; }
  // Why creation failed; nullopt for a created object.
  const std::optional<ComError>& CreationFailure() const { return creation_failure_; }

 protected:
  // Created from the class identifier, in-process, in-process handler or local server allowed.
  OutsideObject(const outside::ClassIdentity& identity, Services& services);

  Variant Call(DispId id, std::vector<Variant> args = {});

 private:
  ObjectRef object_;
  std::optional<ComError> creation_failure_;
};

class CardObject : public OutsideObject {
 public:
  explicit CardObject(Services& services) : OutsideObject(outside::kCard, services) {}

  void Reset();
  std::int16_t Open(const std::string& project, const std::string& card);
  std::int16_t ObjectCount();
  std::int16_t ObjectId(std::int16_t index);
  Variant ObjectProperty(std::int16_t id, std::int16_t property);
  std::int16_t PartCount(std::int16_t id);
  std::int16_t PartId(std::int16_t id, std::int16_t index);
  Variant PartProperty(std::int16_t id, std::int16_t part, std::int16_t property);
  bool HasBack();
};

// Property numbers the control reads.
inline constexpr std::int16_t kObjectTypeProperty = 56;
inline constexpr std::int16_t kBitmapNameProperty = 60;
inline constexpr std::int16_t kObjectNameProperty = 61;
inline constexpr std::int16_t kPartNameProperty = 101;

// The text inside a returned value, Windows-1252; "" when the value holds no text.
std::string TextOf(const Variant& value);

class SettingsObjectProxy : public OutsideObject {
 public:
  explicit SettingsObjectProxy(Services& services) : OutsideObject(outside::kSettingsObject, services) {}
  Variant IniFolder();
};

// PreviewA and PreviewB take the same filling calls; showing differs.
class PreviewObject : public OutsideObject {
 public:
  PreviewObject(const outside::ClassIdentity& identity, Services& services) : OutsideObject(identity, services) {}

  void Clear();
  void Open(const std::string& project, const std::string& card);
  void SetText(std::int16_t id, const std::string& value);
  void SetImage(std::int16_t id, const std::string& path);
  // PreviewA.
  void ShowSide(std::int16_t side, std::int32_t owner);
  void HideSide(std::int16_t side);
  // PreviewB: the owner's low 16 bits.
  void ShowSideShortOwner(std::int16_t side, std::int16_t owner);
};

class JobManagerProxy : public OutsideObject {
 public:
  explicit JobManagerProxy(Services& services) : OutsideObject(outside::kJobManager, services) {}
  std::int16_t GetJobStatus(std::int32_t job);
  // Cancels the job: 5 cancelled unprinted, 6 may still print, 3 or 4 it ended first.
  std::int16_t CancelJob(std::int32_t job);
  // Why the job is where it is: plain words, a line break, the print server's words.
  std::string JobReason(std::int32_t job);
};

struct JobOpening {
  std::string project;
  std::string card;
  std::int16_t encode_flag = 0;
  std::int16_t print_flag = 0;
  std::string printer;
  std::int16_t count = 1;
  std::int16_t status_tracking = 0;
};

class DataInputProxy : public OutsideObject {
 public:
  explicit DataInputProxy(Services& services) : OutsideObject(outside::kDataInput, services) {}
  void Reset();
  std::int32_t OpenJob(const JobOpening& job);
  void SetText(std::int16_t id, const std::string& value);
  void SetImage(std::int16_t id, const std::string& path);
  void SetPart(const std::string& field, const std::string& part, const std::string& value);
  void Submit();
};

class PrinterSelectorProxy : public OutsideObject {
 public:
  explicit PrinterSelectorProxy(Services& services) : OutsideObject(outside::kPrinterSelector, services) {}
  std::int32_t ShowDialog(const std::string& application, const std::string& printer, std::int32_t print_flag,
                          std::int32_t encode_flag);
  std::string Printer();
  std::int16_t PrintFlag();
  std::int16_t EncodeFlag();
  std::int16_t Count();
};

}  // namespace lumbra
