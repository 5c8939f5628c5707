#include "printserver/outside_objects.h"

#include "platform/automation/creation.h"
#include "platform/base/services.h"
#include "platform/base/text.h"

namespace lumbra {
namespace {

constexpr ClassContexts kOutsideContexts = kInprocServer | kInprocHandler | kLocalServer;

Variant Text(const std::string& ansi) { return Variant(Utf8FromAnsi(ansi)); }
Variant Short(std::int16_t value) { return Variant(value); }
Variant Long(std::int32_t value) { return Variant(value); }

}  // namespace

std::string FailureStandardText(const ComError& failure) { return StandardText(failure.Code()); }

std::string TextOf(const Variant& value) {
  return value.Type() == VarType::Text ? AnsiFromUtf8(value.ToText()) : std::string();
}

OutsideObject::OutsideObject(const outside::ClassIdentity& identity, Services& services) {
  try {
    object_ = CreateObject(identity.clsid, kOutsideContexts, services);
  } catch (const ComError& failure) {
    creation_failure_ = failure;
  }
}

Variant OutsideObject::Call(DispId id, std::vector<Variant> args) {
  if (!object_) {
    throw ComError(E_POINTER, creation_failure_ ? creation_failure_->Description() : std::string());
  }
  return object_->Invoke(id, InvokeKind::Method, std::move(args));
}

void CardObject::Reset() { Call(4); }
std::int16_t CardObject::Open(const std::string& project, const std::string& card) {
  return Call(12, {Text(project), Text(card)}).ToI2();
}
std::int16_t CardObject::ObjectCount() { return Call(16).ToI2(); }
std::int16_t CardObject::ObjectId(std::int16_t index) { return Call(17, {Short(index)}).ToI2(); }
Variant CardObject::ObjectProperty(std::int16_t id, std::int16_t property) {
  return Call(8, {Short(id), Short(property)});
}
std::int16_t CardObject::PartCount(std::int16_t id) { return Call(18, {Short(id)}).ToI2(); }
std::int16_t CardObject::PartId(std::int16_t id, std::int16_t index) {
  return Call(19, {Short(id), Short(index)}).ToI2();
}
Variant CardObject::PartProperty(std::int16_t id, std::int16_t part, std::int16_t property) {
  return Call(27, {Short(id), Short(part), Short(property)});
}
bool CardObject::HasBack() { return Call(2, {Short(4), Short(1)}).ToBool(); }

Variant SettingsObjectProxy::IniFolder() { return Call(5); }

void PreviewObject::Clear() { Call(3); }
void PreviewObject::Open(const std::string& project, const std::string& card) { Call(4, {Text(project), Text(card)}); }
void PreviewObject::SetText(std::int16_t id, const std::string& value) { Call(5, {Short(id), Text(value)}); }
void PreviewObject::SetImage(std::int16_t id, const std::string& path) { Call(10, {Short(id), Text(path), Short(0)}); }
void PreviewObject::ShowSide(std::int16_t side, std::int32_t owner) { Call(13, {Short(side), Long(owner)}); }
void PreviewObject::HideSide(std::int16_t side) { Call(6, {Short(side)}); }
void PreviewObject::ShowSideShortOwner(std::int16_t side, std::int16_t owner) { Call(7, {Short(side), Short(owner)}); }

std::int16_t JobManagerProxy::GetJobStatus(std::int32_t job) { return Call(8, {Long(job)}).ToI2(); }
std::int16_t JobManagerProxy::CancelJob(std::int32_t job) { return Call(9, {Long(job)}).ToI2(); }
std::string JobManagerProxy::JobReason(std::int32_t job) { return TextOf(Call(10, {Long(job)})); }

void DataInputProxy::Reset() { Call(1); }
std::int32_t DataInputProxy::OpenJob(const JobOpening& job) {
  return Call(2, {Text(job.project), Text(job.card), Short(job.encode_flag), Short(job.print_flag), Text(job.printer),
                  Short(job.count), Short(1), Short(job.status_tracking)})
      .ToI4();
}
void DataInputProxy::SetText(std::int16_t id, const std::string& value) { Call(6, {Short(id), Text(value)}); }
void DataInputProxy::SetImage(std::int16_t id, const std::string& path) { Call(7, {Short(id), Text(path), Short(0)}); }
void DataInputProxy::SetPart(const std::string& field, const std::string& part, const std::string& value) {
  Call(10, {Text(field), Text(part), Text(value)});
}
void DataInputProxy::Submit() { Call(12); }

std::int32_t PrinterSelectorProxy::ShowDialog(const std::string& application, const std::string& printer,
                                              std::int32_t print_flag, std::int32_t encode_flag) {
  return Call(1, {Text(application), Text(printer), Long(0), Long(print_flag), Long(encode_flag)}).ToI4();
}
std::string PrinterSelectorProxy::Printer() { return AnsiFromUtf8(Call(2).ToText()); }
std::int16_t PrinterSelectorProxy::PrintFlag() { return Call(3).ToI2(); }
std::int16_t PrinterSelectorProxy::EncodeFlag() { return Call(4).ToI2(); }
std::int16_t PrinterSelectorProxy::Count() { return Call(5).ToI2(); }

}  // namespace lumbra
