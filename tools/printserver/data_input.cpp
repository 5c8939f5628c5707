#include "data_input.h"

#include <system_error>

#include "cups_client.h"
#include "platform/automation/com_error.h"
#include "card_picture_file.h"
#include "platform/base/text.h"
#include "printer_reason.h"
#include "printserver/outside_classes.h"

namespace lumbra::printsrv {
namespace {

const std::string kSource(outside::kDataInput.prog_id);

[[noreturn]] void Fail(HResult code, const std::string& description) { throw ComError(code, description, kSource); }

const char* Flag(std::int16_t value) { return value != 0 ? "true" : "false"; }

// A refused job in the operator's words when the printer's state explains it (a queue that
// rejects jobs), then a line break and CUPS's words; else CUPS's words alone.
std::string WhyRefused(CupsConnection& cups, const std::string& destination, const std::string& refusal) {
  try {
    const PlainReason reason = DescribePrinter(cups.Printer(destination));
    if (!reason.text.empty()) return reason.text + "\n" + refusal + "; " + reason.details;
  } catch (const CupsError&) {
    // The refusal itself is all there is to say.
  }
  return refusal;
}

}  // namespace

DataInput::DataInput(Services& services) : services_(services) {}

DataInput::~DataInput() { CancelOpenJob(); }

const DispatchTable& DataInput::Dispatch() const {
  static const DispatchTable table = DispatchTable::For<DataInput>("IDataInput")
      .Method(1, "Reset", &DataInput::Reset)
      .Method(2, "OpenJob", &DataInput::OpenJob,
              {Arg("Project"), Arg("CardDesign"), Arg("EncodeFlag"), Arg("PrintFlag"), Arg("Printer"),
               Arg("Count"), Arg("Reserved", Variant(std::int16_t{1})), Arg("TrackStatus", Variant(std::int16_t{1}))})
      .Method(6, "SetText", &DataInput::SetText, {Arg("ObjectId"), Arg("Value")})
      .Method(7, "SetImage", &DataInput::SetImage,
              {Arg("ObjectId"), PathArg("Path"), Arg("Reserved", Variant(std::int16_t{0}))})
      .Method(10, "SetPart", &DataInput::SetPart, {Arg("FieldName"), Arg("PartName"), Arg("Value")})
      .Method(12, "Submit", &DataInput::Submit);
  return table;
}

void DataInput::CancelOpenJob() noexcept {
  if (!job_) return;
  try {
    CupsConnection cups(services_.registry);
    cups.CancelJob(job_->printer, job_->id);
  } catch (const CupsError&) {
    // The scheduler is gone or the job already ended; either way nothing is left to print.
  }
  job_.reset();
}

void DataInput::Reset() { CancelOpenJob(); }

std::int32_t DataInput::OpenJob(const std::string& project, const std::string& card, std::int16_t encode,
                                std::int16_t print, const std::string& printer, std::int16_t count,
                                std::int16_t, std::int16_t) {
  CancelOpenJob();
  if (count < 1) Fail(E_INVALIDARG, "The number of copies must be at least 1, not " + std::to_string(count));
  carvix::OpenedDesign opened = carvix::OpenDesign(services_, project, card, kSource);
  try {
    CupsConnection cups(services_.registry);
    std::string destination = printer;
    if (destination.empty()) {
      destination = cups.DefaultDestination();
      if (destination.empty()) Fail(E_FAIL, "No printer was named and CUPS has no default printer");
    }
    cups.CheckDestination(destination);
    int id = 0;
    try {
      id = cups.CreateJob(destination, project + "/" + card,
                          {{"copies", std::to_string(count)}, {"card-print", Flag(print)}, {"card-encode", Flag(encode)}});
    } catch (const CupsError& refused) {
      Fail(E_FAIL, WhyRefused(cups, destination, refused.what()));
    }
    job_ = OpenJobState{std::move(opened), {}, destination, id};
    return id;
  } catch (const CupsError& error) {
    Fail(E_FAIL, error.what());
  }
}

DataInput::OpenJobState& DataInput::Job() {
  if (!job_) Fail(E_UNEXPECTED, "No print job is open");
  return *job_;
}

void DataInput::SetText(std::int16_t id, const Variant& value) {
  OpenJobState& job = Job();
  const carvix::CardObject* object = job.opened.design.FindObject(static_cast<std::uint16_t>(id));
  if (object == nullptr || !carvix::IsTextKind(object->type)) {
    Fail(E_INVALIDARG, "The card design has no text field " + std::to_string(static_cast<std::uint16_t>(id)));
  }
  job.values.texts[object->id] = value.ToText();
}

void DataInput::SetImage(std::int16_t id, const std::string& path, std::int16_t) {
  OpenJobState& job = Job();
  const carvix::CardObject* object = job.opened.design.FindObject(static_cast<std::uint16_t>(id));
  if (object == nullptr || !carvix::IsImageKind(object->type)) {
    Fail(E_INVALIDARG, "The card design has no image field " + std::to_string(static_cast<std::uint16_t>(id)));
  }
  // Read now, through the file layer, and kept: the picture is the file the page named now.
  std::string problem;
  std::optional<std::string> bytes = carvix::ReadPicture(services_.files, AnsiFromUtf8(path), problem);
  if (bytes) problem = carvix::ImageProblem(*bytes).value_or("");
  if (!problem.empty()) Fail(E_INVALIDARG, "The picture " + path + " " + problem);
  job.values.images[object->id] = std::move(*bytes);
}

void DataInput::SetPart(const std::string& field, const std::string& part, const Variant& value) {
  OpenJobState& job = Job();
  const std::string text = value.ToText();
  bool found = false;
  for (const carvix::CardObject& object : job.opened.design.objects) {
    if (object.type != carvix::kMultiPartField || !EqualsNoCase(AnsiFromUtf8(object.name), AnsiFromUtf8(field))) continue;
    for (const carvix::ObjectPart& candidate : object.parts) {
      if (EqualsNoCase(AnsiFromUtf8(candidate.name), AnsiFromUtf8(part))) {
        job.values.parts[object.id][candidate.id] = text;
        found = true;
      }
    }
  }
  if (!found) Fail(E_INVALIDARG, "The card design has no multi-part field " + field + " with a part " + part);
}

void DataInput::Submit() {
  OpenJobState& job = Job();
  const std::filesystem::path folder = services_.root.RunDir() / "printserver" / "jobs";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::filesystem::path pdf = folder / (std::to_string(job.id) + ".pdf");
  try {
    carvix::RenderCardPdf(
        carvix::RenderInput{job.opened.design, job.values, carvix::BitmapsOf(services_, job.opened.project_folder)},
        pdf);
    CupsConnection cups(services_.registry);
    cups.SendDocument(job.printer, job.id, pdf);
  } catch (const std::exception& failure) {
    const std::string text = failure.what();
    CancelOpenJob();
    Fail(E_FAIL, text);
  }
  job_.reset();
}

}  // namespace lumbra::printsrv
