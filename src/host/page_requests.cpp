#include "host/page_requests.h"

#include <openssl/evp.h>

#include <algorithm>

#include "host/picture_header.h"
#include "platform/base/text.h"
#include "platform/ui/answer_text.h"

namespace lumbra {
namespace {

std::string_view ButtonsName(Buttons buttons) {
  switch (buttons) {
    case Buttons::YesNo: return "yesno";
    case Buttons::OkCancel: return "okcancel";
    case Buttons::Ok: break;
  }
  return "ok";
}

std::string_view IconName(Icon icon) {
  switch (icon) {
    case Icon::Information: return "information";
    case Icon::Warning: return "warning";
    case Icon::Error: return "error";
    case Icon::Question: return "question";
    case Icon::None: break;
  }
  return "none";
}

Json Text(std::string_view ansi) { return Utf8FromAnsi(ansi); }

// The answer's text in Windows-1252, cut to `limit` bytes; nullopt unless it is a string.
std::optional<std::string> TextAnswer(const std::optional<Json>& answer, std::size_t limit) {
  if (!answer || !answer->is_string()) return std::nullopt;
  auto text = ExactAnsiFromUtf8(answer->get_ref<const std::string&>());
  if (text && text->size() > limit) text->resize(limit);
  return text;
}

// The refusal of one string of an answer; nothing for anything else.
std::optional<std::string> StringRefusal(const Json& value, std::string_view where, bool secret = false) {
  if (!value.is_string()) return std::nullopt;
  AnswerText typed = AnswerInCodePage(value.get_ref<const std::string&>(), where, secret);
  if (typed.text) return std::nullopt;
  return std::move(typed.refusal);
}

// "desc|pattern|desc|pattern||" as a list of named patterns.
Json Filters(std::string_view filter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < filter.size()) {
    const std::size_t bar = filter.find('|', start);
    const std::size_t end = bar == std::string_view::npos ? filter.size() : bar;
    if (end == start) break;  // "||" ends the list
    parts.emplace_back(filter.substr(start, end - start));
    start = end + 1;
  }
  Json filters = Json::array();
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    filters.push_back({{"name", Text(parts[i])}, {"pattern", Text(parts[i + 1])}});
  }
  return filters;
}

}  // namespace

Json MessageParams(const MessageBoxRequest& request) {
  return {{"caption", Text(request.caption)},
          {"text", Text(request.text)},
          {"buttons", ButtonsName(request.buttons)},
          {"icon", IconName(request.icon)},
          {"topmost", request.topmost || request.system_modal}};
}

Answer MessageAnswer(const MessageBoxRequest& request, const std::optional<Json>& answer) {
  const std::string word = answer && answer->is_string() ? answer->get<std::string>() : "";
  switch (request.buttons) {
    case Buttons::Ok:
      return Answer::Ok;
    case Buttons::OkCancel:
      return word == "ok" ? Answer::Ok : Answer::Cancel;
    case Buttons::YesNo:
      return word == "yes" ? Answer::Yes : Answer::No;
  }
  return Answer::Cancel;
}

Json LoginParams(const LoginRequest& request) {
  return {{"caption", Text(request.title)},
          {"text", Text(request.message)},
          {"user", Text(request.user)},
          {"user_limit", kLoginUserMax},
          {"password_limit", kLoginPasswordMax}};
}

std::optional<LoginAnswer> LoginAnswerFrom(const std::optional<Json>& answer) {
  if (!answer || !answer->is_object()) return std::nullopt;
  const auto field = [&](const char* name, std::size_t limit) {
    const auto it = answer->find(name);
    return TextAnswer(it == answer->end() ? std::optional<Json>() : std::optional<Json>(*it), limit);
  };
  auto user = field("user", kLoginUserMax);
  auto password = field("password", kLoginPasswordMax);
  if (!user || !password) return std::nullopt;
  return LoginAnswer{std::move(*user), std::move(*password)};
}

Json ChoiceParams(const DeviceChoiceRequest& request) {
  Json entries = Json::array();
  for (const std::string& item : request.items) entries.push_back(Text(item));
  return {{"caption", Text(request.title)},
          {"entries", std::move(entries)},
          {"text", Text(request.current)},
          {"limit", request.max_length}};
}

std::optional<std::string> ChoiceAnswer(const DeviceChoiceRequest& request, const std::optional<Json>& answer) {
  return TextAnswer(answer, request.max_length);
}

Json FileParams(const FileDialogRequest& request) {
  return {{"caption", Text(request.title)},
          {"filters", Filters(request.filter)},
          {"save", request.save},
          {"extension", Text(request.default_extension)},
          {"name", Text(request.initial_name)}};
}

std::optional<std::string> FileAnswer(const std::optional<Json>& answer) {
  auto path = TextAnswer(answer, std::string::npos);
  if (path && path->empty()) return std::nullopt;
  return path;
}

Json FormParams(const std::string& caption, const std::vector<FormField>& fields) {
  Json list = Json::array();
  for (const FormField& field : fields) {
    list.push_back({{"label", Text(field.label)},
                    {"value", field.unicode ? Json(field.value) : Text(field.value)},
                    {"check", field.check_box}});
  }
  return {{"caption", Text(caption)}, {"fields", std::move(list)}};
}

// Values in field order; fields the answer leaves out keep theirs. A check box takes true,
// false, "1" or "0".
std::optional<std::vector<std::string>> FormAnswer(const std::vector<FormField>& fields,
                                                   const std::optional<Json>& answer) {
  if (!answer || !answer->is_array() || answer->size() > fields.size()) return std::nullopt;
  std::vector<std::string> values;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i >= answer->size()) {
      values.push_back(fields[i].value);
      continue;
    }
    const Json& value = (*answer)[i];
    if (fields[i].check_box && value.is_boolean()) {
      values.push_back(value.get<bool>() ? "1" : "0");
    } else if (value.is_string() && fields[i].unicode) {
      values.push_back(value.get<std::string>());
    } else if (value.is_string() && (!fields[i].check_box || value == "1" || value == "0")) {
      auto text = ExactAnsiFromUtf8(value.get_ref<const std::string&>());
      if (!text) return std::nullopt;
      values.push_back(std::move(*text));
    } else {
      return std::nullopt;
    }
  }
  return values;
}

std::optional<std::string> LoginRefusal(const std::optional<Json>& answer) {
  if (!answer || !answer->is_object()) return std::nullopt;
  if (auto user = StringRefusal(answer->value("user", Json()), "the user name")) return user;
  return StringRefusal(answer->value("password", Json()), "the password", true);
}

std::optional<std::string> TextRefusal(const std::optional<Json>& answer, std::string_view where) {
  return answer ? StringRefusal(*answer, where) : std::nullopt;
}

std::optional<std::string> FormRefusal(const std::vector<FormField>& fields, const std::optional<Json>& answer) {
  if (!answer || !answer->is_array()) return std::nullopt;
  for (std::size_t i = 0; i < answer->size() && i < fields.size(); ++i) {
    if (fields[i].unicode) continue;
    if (auto refusal = StringRefusal((*answer)[i], "the field " + fields[i].label)) return refusal;
  }
  return std::nullopt;
}

Json AboutParams(const std::string& title, const std::string& text) {
  return {{"caption", Text(title)}, {"text", Text(text)}};
}

Json PictureParams(const std::string& caption, std::string_view png) {
  std::string base64(4 * ((png.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                     reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()));
  base64.resize(static_cast<std::size_t>(length));
  return {{"caption", Text(caption)}, {"picture", "data:image/png;base64," + base64}};
}

Json CaptureParams(const PageCaptureRequest& request) {
  return {{"kind", request.kind == PageCaptureKind::Signature ? "signature" : "camera"},
          {"caption", Text(request.caption)},
          {"width", request.width},
          {"height", request.height}};
}

PageCapture CaptureAnswer(const PageCaptureRequest& asked, const std::optional<Json>& answer) {
  if (!answer || answer->is_null()) return {{}, "the picture was not taken (cancelled, or no answer from the page)"};
  if (!answer->is_string()) return {{}, "the page answered the capture with no data URL"};
  const std::string& url = answer->get_ref<const std::string&>();
  std::string_view base64;
  PictureFormat declared = PictureFormat::Other;
  for (const auto& [prefix, format] : {std::pair{std::string_view("data:image/jpeg;base64,"), PictureFormat::Jpeg},
                                       std::pair{std::string_view("data:image/png;base64,"), PictureFormat::Png}}) {
    if (url.starts_with(prefix)) {
      base64 = std::string_view(url).substr(prefix.size());
      declared = format;
    }
  }
  if (base64.empty()) return {{}, "the page answered the capture with no JPEG or PNG data URL"};
  if (base64.size() % 4 != 0 || base64.size() / 4 * 3 > kLargestPageCapture + 2) {
    return {{}, "the page's picture is not base64 of at most " + std::to_string(kLargestPageCapture) + " bytes"};
  }
  std::string bytes(base64.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  if (length < 0) return {{}, "the page's picture is not valid base64"};
  // The decoder counts the padding as zero bytes.
  const std::size_t padding = base64.ends_with("==") ? 2 : base64.ends_with('=') ? 1 : 0;
  bytes.resize(static_cast<std::size_t>(length) - padding);

  const std::string_view type = declared == PictureFormat::Jpeg ? "JPEG" : "PNG";
  const PictureHeader header = ReadPictureHeader(bytes);
  if (header.format != declared) return {{}, "the page's picture is declared a " + std::string(type) + " but is none"};
  if (header.width == 0) return {{}, "the page's " + std::string(type) + " has no readable size in its header"};
  const std::int64_t limit = PageCapturePixelLimit(asked);
  if (header.width * header.height > limit) {
    return {{}, "the page's picture has " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                    " pixels, more than the " + std::to_string(limit) + " allowed for a capture of " +
                    std::to_string(asked.width) + " x " + std::to_string(asked.height)};
  }
  return {std::move(bytes), {}};
}

Json ProgressParams(const ProgressState& state) {
  const int span = state.high - state.low;
  const int done = std::clamp(state.position - state.low, 0, span > 0 ? span : 0);
  const int percent = span > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / span) : 0;
  return {{"window", state.window},
          {"caption", Text(state.caption)},
          {"status", Text(state.status)},
          {"percent", percent},
          {"percent_text", Text(state.percent_text)},
          {"closed", state.closed}};
}

}  // namespace lumbra
