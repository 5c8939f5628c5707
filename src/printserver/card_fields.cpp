// The record's values placed into the card design's fields, for the job and for the preview.
// The opened design decides which fields exist; record fields it lacks are never sent.
#include <functional>

#include "platform/automation/dispatch.h"
#include "platform/base/files.h"
#include "platform/base/services.h"
#include "platform/base/text.h"
#include "platform/ui/user_interface.h"
#include "printserver/job_steps.h"

namespace lumbra {
namespace {

// The smallest photo file a job accepts, and the size a preview's image must exceed.
constexpr std::uint64_t kRequiredImageMinBytes = 13;
constexpr std::uint64_t kPreviewImageMoreThanBytes = 20;

bool IsTextKind(std::int16_t kind) { return kind == 1 || kind == 2 || kind == 3; }
bool IsImageKind(std::int16_t kind) { return kind == 4 || kind == 9; }
constexpr std::int16_t kMultiPartKind = 6;

// The map's value for a key, "" when it has none.
std::string Lookup(const FieldMap& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? std::string() : found->second;
}

struct DesignField {
  std::int16_t id;
  std::string name;   // upper-cased
  std::string value;  // the record's, "" when it lacks the field
  std::int16_t kind;
};

// Walks the design's objects (the count is asked again before each); the visitor returns
// false to stop the walk.
bool WalkFields(CardObject& card, const FieldMap& record, const std::function<bool(const DesignField&)>& visit) {
  for (std::int16_t i = 0; i < card.ObjectCount(); ++i) {
    DesignField field;
    field.id = card.ObjectId(i);
    field.name = UpperAnsi(TextOf(card.ObjectProperty(field.id, kObjectNameProperty)));
    field.value = Lookup(record, field.name);
    field.kind = card.ObjectProperty(field.id, kObjectTypeProperty).ToI2();
    if (!visit(field)) return false;
  }
  return true;
}

// The photo of an image field: the one fetched for the record, else the record's own value.
// That value names a file of the caller's choice, so it passes the caller's file rule.
std::string ImagePath(const DesignField& field, const FieldMap& image_map) {
  const std::string fetched = Lookup(image_map, field.name);
  if (!fetched.empty()) return fetched;
  CheckCallerFile(FileArg::Path, Utf8FromAnsi(field.value), "FieldInfoList: " + Utf8FromAnsi(field.name));
  return field.value;
}

// The record's key of a multi-part field's part: "NAME:PART", else "NAME;PART"; "" when neither.
std::string PartKey(const FieldMap& record, const std::string& name, const std::string& part) {
  for (const char separator : {':', ';'}) {
    std::string key = UpperAnsi(name + separator + part);
    if (record.contains(key)) return key;
  }
  return "";
}


}  // namespace

void JobContext::Message(const std::string& text) const {
  MessageBoxRequest request;
  request.text = text;
  request.caption = settings.caption;
  services.ui.ShowMessage(request);
}

bool FillJobFields(const JobContext& job, CardObject& card, DataInputProxy& input, const FieldMap& record,
                   const FieldMap& image_map) {
  return WalkFields(card, record, [&](const DesignField& field) {
    if (IsTextKind(field.kind)) {
      try {
        input.SetText(field.id, field.value);
      } catch (const ComError& failure) {
        job.Message(FailureStandardText(failure));
      }
    } else if (IsImageKind(field.kind)) {
      const std::string path = ImagePath(field, image_map);
      if (job.settings.require_image != 0) {
        const std::optional<std::uint64_t> size = job.services.files.Size(path);
        if (path.empty() || !size || *size < kRequiredImageMinBytes) {
          job.Message("Required " + field.name + " field is empty. Printing will be stopped.");
          job.properties.print_status = 0;
          return false;
        }
      }
      if (!path.empty()) {
        try {
          input.SetImage(field.id, path);
        } catch (const ComError&) {
          // The card prints without this picture.
        }
      }
    } else if (field.kind == kMultiPartKind) {
      const std::int16_t parts = card.PartCount(field.id);
      for (std::int16_t k = 0; k < parts; ++k) {
        const std::int16_t part = card.PartId(field.id, k);
        const std::string part_name = TextOf(card.PartProperty(field.id, part, kPartNameProperty));
        const std::string key = PartKey(record, field.name, part_name);
        if (key.empty()) continue;
        try {
          input.SetPart(field.name, part_name, Lookup(record, key));
        } catch (const ComError& failure) {
          job.Message(FailureStandardText(failure));
        }
      }
    }
    return true;
  });
}

void FillPreviewFields(const JobContext& job, PreviewObject& preview, CardObject& card, const FieldMap& record,
                       const FieldMap& image_map) {
  preview.Clear();
  preview.Open(job.settings.project, job.settings.card);
  if (card.Empty()) return;
  WalkFields(card, record, [&](const DesignField& field) {
    if (IsTextKind(field.kind)) {
      try {
        preview.SetText(field.id, field.value);
      } catch (const ComError& failure) {
        job.Message(FailureStandardText(failure));
      }
    } else if (IsImageKind(field.kind)) {
      const std::string path = ImagePath(field, image_map);
      const std::optional<std::uint64_t> size = job.services.files.Size(path);
      if (!path.empty() && size && *size > kPreviewImageMoreThanBytes &&
          job.services.files.OpenForReading(path).good()) {
        try {
          preview.SetImage(field.id, path);
        } catch (const ComError& failure) {
          job.Message(path + " is missing from project directory. " + FailureStandardText(failure));
        }
      }
    }
    return true;
  });
}

}  // namespace lumbra
