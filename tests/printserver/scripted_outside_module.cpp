// The test-only module of scripted outside objects (see scripted_outside.h).
#include "platform/automation/component_module.h"
#include "printserver/outside_classes.h"
#include "scripted_outside.h"

namespace lumbra::testing {
namespace {

// A function-local static makes one script per loaded module, created on first use. The objects
// and the exported accessor both reach it here, so the test edits the same instance the objects
// read.
OutsideScript& Script() {
  static OutsideScript script;
  return script;
}

// Records a call and fails it when the script says so.
void Record(const std::string& member, const std::vector<std::string>& args) {
  // Joins the arguments with bare commas, without spaces or quoting, giving entries like
  // "DataInput.SetText(10,Lee)". An argument that itself contains a comma cannot be told apart in
  // the record.
  std::string call = member + "(";
  for (std::size_t i = 0; i < args.size(); ++i) call += (i ? "," : "") + args[i];
  Script().calls.push_back(call + ")");
  // The count rises before the check, so "#1" matches the first call. The call is recorded even
  // when it then fails.
  const int count = ++Script().call_counts[member];
  // A bare member name fails every call to that member, while "Member#N" fails only the N-th. For
  // example, with "DataInput.SetText#2", the first SetText passes and the second throws.
  if (Script().failing.contains(member) || Script().failing.contains(member + "#" + std::to_string(count))) {
    throw ComError(E_FAIL, Script().failure_description, member);
  }
}

// Records variant arguments as their text form.
std::string Text(const Variant& value) { return value.ToText(); }

// Answers the data input's dispatch ids 1, 2, 6, 7, 10 and 12. The static table, built once, maps
// each id to a member and its parameter names.
class ScriptedDataInput final : public DispatchObject {
 public:
  explicit ScriptedDataInput(Services&) {}
  const DispatchTable& Dispatch() const override {
    using C = ScriptedDataInput;
    static const DispatchTable table =
        DispatchTable::For<C>("IDataInput")
            .Method(1, "Reset", &C::Reset)
            .Method(2, "OpenJob", &C::OpenJob, {"P", "C", "E", "F", "Printer", "Count", "One", "Tracking"})
            .Method(6, "SetText", &C::SetText, {"Id", "Value"})
            .Method(7, "SetImage", &C::SetImage, {"Id", "Path", "Zero"})
            .Method(10, "SetPart", &C::SetPart, {"Field", "Part", "Value"})
            .Method(12, "Submit", &C::Submit);
    return table;
  }
  void Reset() { Record("DataInput.Reset", {}); }
  std::int32_t OpenJob(const std::string& p, const std::string& c, std::int16_t e, std::int16_t f,
                       const std::string& printer, std::int16_t count, std::int16_t one, std::int16_t tracking) {
    Record("DataInput.OpenJob", {p, c, std::to_string(e), std::to_string(f), printer, std::to_string(count),
                                 std::to_string(one), std::to_string(tracking)});
    // Returns the scripted job id whatever the arguments are.
    return Script().job_id;
  }
  void SetText(std::int16_t id, const Variant& value) { Record("DataInput.SetText", {std::to_string(id), Text(value)}); }
  void SetImage(std::int16_t id, const std::string& path, std::int16_t zero) {
    Record("DataInput.SetImage", {std::to_string(id), path, std::to_string(zero)});
  }
  void SetPart(const std::string& field, const std::string& part, const Variant& value) {
    Record("DataInput.SetPart", {field, part, Text(value)});
  }
  void Submit() { Record("DataInput.Submit", {}); }
};

class ScriptedJobManager final : public DispatchObject {
 public:
  explicit ScriptedJobManager(Services&) {}
  const DispatchTable& Dispatch() const override {
    using C = ScriptedJobManager;
    static const DispatchTable table = DispatchTable::For<C>("IJobManager")
                                           .Method(8, "GetJobStatus", &C::GetJobStatus, {"JobId"})
                                           .Method(9, "CancelJob", &C::CancelJob, {"JobId"})
                                           .Method(10, "JobReason", &C::JobReason, {"JobId"});
    return table;
  }
  std::int16_t CancelJob(std::int32_t job) {
    Record("JobManager.CancelJob", {std::to_string(job)});
    // The scripted answer is returned unchanged; the job id only appears in the record.
    return Script().cancel_result;
  }
  std::string JobReason(std::int32_t job) {
    Record("JobManager.JobReason", {std::to_string(job)});
    return Script().reason;
  }
  // Returns the front status and pops it only while more remain, so the last one repeats. For
  // example, {1,1,3} answers 1, 1, 3, 3 and so on. The deque must never be empty, which Reset
  // guarantees by restoring {3}.
  std::int16_t GetJobStatus(std::int32_t job) {
    Record("JobManager.GetJobStatus", {std::to_string(job)});
    auto& statuses = Script().statuses;
    const std::int16_t status = statuses.front();
    if (statuses.size() > 1) statuses.pop_front();
    return status;
  }
};

class ScriptedPrinterSelector final : public DispatchObject {
 public:
  explicit ScriptedPrinterSelector(Services&) {}
  const DispatchTable& Dispatch() const override {
    using C = ScriptedPrinterSelector;
    static const DispatchTable table =
        DispatchTable::For<C>("IPrinterSelector")
            .Method(1, "ShowDialog", &C::ShowDialog, {"App", "Printer", "Zero", "PrintFlag", "EncodeFlag"})
            .Method(2, "Printer", &C::Printer)
            .Method(3, "PrintFlag", &C::PrintFlag)
            .Method(4, "EncodeFlag", &C::EncodeFlag)
            .Method(5, "Count", &C::Count);
    return table;
  }
  std::int32_t ShowDialog(const std::string& app, const std::string& printer, std::int32_t zero, std::int32_t print,
                          std::int32_t encode) {
    Record("PrinterSelector.ShowDialog",
           {app, printer, std::to_string(zero), std::to_string(print), std::to_string(encode)});
    // Only the result comes from the script. Printer, PrintFlag, EncodeFlag and Count answer from
    // their own script fields whatever the dialog was given.
    return Script().dialog_result;
  }
  std::string Printer() {
    Record("PrinterSelector.Printer", {});
    return Script().dialog_printer;
  }
  std::int16_t PrintFlag() {
    Record("PrinterSelector.PrintFlag", {});
    return Script().dialog_print_flag;
  }
  std::int16_t EncodeFlag() {
    Record("PrinterSelector.EncodeFlag", {});
    return Script().dialog_encode_flag;
  }
  std::int16_t Count() {
    Record("PrinterSelector.Count", {});
    return Script().dialog_count;
  }
};

// Both previews in one class: A and B differ only in the show member they are called with.
class ScriptedPreview final : public DispatchObject {
 public:
  explicit ScriptedPreview(Services&) {}
  // The ids do not follow table order: 13 and 7 are the two show members and 6 hides.
  const DispatchTable& Dispatch() const override {
    using C = ScriptedPreview;
    static const DispatchTable table = DispatchTable::For<C>("IPreview")
                                           .Method(3, "Clear", &C::Clear)
                                           .Method(4, "Open", &C::Open, {"P", "C"})
                                           .Method(5, "SetText", &C::SetText, {"Id", "Value"})
                                           .Method(10, "SetImage", &C::SetImage, {"Id", "Path", "Zero"})
                                           .Method(13, "ShowA", &C::ShowA, {"Side", "Owner"})
                                           .Method(6, "Hide", &C::Hide, {"Side"})
                                           .Method(7, "ShowB", &C::ShowB, {"Side", "Owner"});
    return table;
  }
  void Clear() { Record("Preview.Clear", {}); }
  void Open(const std::string& p, const std::string& c) { Record("Preview.Open", {p, c}); }
  void SetText(std::int16_t id, const Variant& value) { Record("Preview.SetText", {std::to_string(id), Text(value)}); }
  void SetImage(std::int16_t id, const std::string& path, std::int16_t zero) {
    Record("Preview.SetImage", {std::to_string(id), path, std::to_string(zero)});
  }
  // The show and hide members record their dispatch id instead of a name, so a test sees which id
  // the control called. ShowB takes a 16-bit owner, ShowA a 32-bit one.
  void ShowA(std::int16_t side, std::int32_t owner) { Record("Preview.13", {std::to_string(side), std::to_string(owner)}); }
  void Hide(std::int16_t side) { Record("Preview.6", {std::to_string(side)}); }
  void ShowB(std::int16_t side, std::int16_t owner) { Record("Preview.7", {std::to_string(side), std::to_string(owner)}); }
};

// Keeps the CLSID of the class it imitates while giving it its own ProgId and description. All
// classes share one type library entry.
ComponentClass Scripted(const outside::ClassIdentity& identity, std::function<ObjectRef(Services&)> create) {
  ComponentClass component;
  component.clsid = std::string(identity.clsid);
  component.prog_id = "LumbraTest.Scripted." + std::string(identity.prog_id);
  component.description = "Scripted " + std::string(identity.prog_id);
  component.type_library = kScriptedOutsideLibrary;
  component.type_library_name = "LumbraTest Scripted Outside Objects";
  component.create = std::move(create);
  return component;
}

}  // namespace
}  // namespace lumbra::testing

namespace t = lumbra::testing;
// Exports five classes from this module; both preview identities are built from the same
// ScriptedPreview class.
LUMBRA_COMPONENT_MODULE(t::Scripted(lumbra::outside::kDataInput, &lumbra::Construct<t::ScriptedDataInput>),
                        t::Scripted(lumbra::outside::kJobManager, &lumbra::Construct<t::ScriptedJobManager>),
                        t::Scripted(lumbra::outside::kPrinterSelector,
                                    &lumbra::Construct<t::ScriptedPrinterSelector>),
                        t::Scripted(lumbra::outside::kPreviewA, &lumbra::Construct<t::ScriptedPreview>),
                        t::Scripted(lumbra::outside::kPreviewB, &lumbra::Construct<t::ScriptedPreview>))

LUMBRA_EXPORT lumbra::testing::OutsideScript* LumbraTestOutsideScript() { return &lumbra::testing::Script(); }
