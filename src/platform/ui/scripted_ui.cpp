#include "platform/ui/scripted_ui.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "platform/base/text.h"
#include "platform/ui/answer_text.h"

namespace lumbra {
namespace {

std::string Join(const std::vector<std::string>& parts, char separator) {
  std::string joined;
  for (const std::string& part : parts) {
    if (&part != &parts.front()) joined += separator;
    joined += part;
  }
  return joined;
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    const auto end = text.find(separator);
    parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

class ScriptedUi::ScriptedProgress final : public ProgressWindow {
 public:
  ScriptedProgress(ScriptedUi& ui, std::string title, int cancel_at) : ui_(ui), cancel_at_(cancel_at) {
    entry_.kind = "progress";
    entry_.caption = std::move(title);
    ++ui_.open_progress_windows_;
    ui_.owner_disabled_ = true;
  }
  ~ScriptedProgress() override {
    if (cancelled_) entry_.answer = "cancel";
    if (--ui_.open_progress_windows_ == 0) ui_.owner_disabled_ = false;
    ui_.Record(std::move(entry_));
  }
  ScriptedProgress(const ScriptedProgress&) = delete;
  ScriptedProgress& operator=(const ScriptedProgress&) = delete;

  // Each new status is journalled as it is shown ("status"), so a test that watches the journal
  // sees what a waiting operator saw; the window's entry keeps the last one.
  void SetStatus(const std::string& text) override {
    if (!text.empty() && text != entry_.text) {
      JournalEntry status;
      status.kind = "status";
      status.caption = entry_.caption;
      status.text = text;
      ui_.Record(std::move(status));
    }
    entry_.text = text;
  }
  void SetPercentText(const std::string& text) override { entry_.percent_text = text; }
  void SetRange(int low, int high) override {
    entry_.range_low = low;
    entry_.range_high = high;
  }
  void SetPosition(int position) override { entry_.position = position; }
  bool CancelPressed() override {
    if (cancel_at_ >= 0 && entry_.position >= cancel_at_) cancelled_ = true;
    return cancelled_;
  }

 private:
  ScriptedUi& ui_;
  int cancel_at_;
  bool cancelled_ = false;
  JournalEntry entry_;
};

ScriptedUi::ScriptedUi(std::vector<std::string> answers) : answers_(answers.begin(), answers.end()) {}

void ScriptedUi::Queue(std::string answer) { answers_.push_back(std::move(answer)); }

void ScriptedUi::CancelProgressAt(int position) { cancel_progress_at_ = position; }

std::vector<std::string> ScriptedUi::MessageTexts() const {
  std::vector<std::string> texts;
  for (const JournalEntry& entry : journal_) {
    if (entry.kind == "message") texts.push_back(entry.text);
  }
  return texts;
}

void ScriptedUi::SetJournalFile(std::string path) { journal_file_ = std::move(path); }

void ScriptedUi::Record(JournalEntry entry) {
  if (!journal_file_.empty()) {
    // Opened per entry, so the file holds every line written so far, whatever happens next.
    std::ofstream file(journal_file_, std::ios::app | std::ios::binary);
    file << entry.ToJson() << '\n' << std::flush;
    if (!file) std::cerr << "lumbra: cannot append to the UI journal " << journal_file_ << '\n';
  }
  journal_.push_back(std::move(entry));
}

std::optional<std::pair<std::string, std::string>> ScriptedUi::NextAnswer(
    const std::string& kind, std::initializer_list<std::string_view> words) {
  if (answers_.empty()) return std::nullopt;
  const std::string answer = answers_.front();
  const auto blank = answer.find(' ');
  std::string word = answer.substr(0, blank);
  std::string rest = blank == std::string::npos ? "" : answer.substr(blank + 1);
  if (std::find(words.begin(), words.end(), word) == words.end()) {
    throw std::invalid_argument("the scripted answer \"" + answer + "\" does not fit the " + kind +
                                " that was shown");
  }
  answers_.pop_front();
  return std::pair{std::move(word), std::move(rest)};
}

void ScriptedUi::Refuse(const std::string& caption, const std::string& refusal) {
  MessageBoxRequest message;
  message.text = refusal;
  message.caption = caption;
  message.icon = Icon::Warning;
  ShowMessage(message);
}

Answer ScriptedUi::ShowMessage(const MessageBoxRequest& request) {
  JournalEntry entry = JournalEntry::ForMessage(request);
  Answer answer = Answer::Ok;
  if (request.buttons != Buttons::Ok) {
    const bool yes_no = request.buttons == Buttons::YesNo;
    const auto next = yes_no ? NextAnswer("Yes/No message box", {"yes", "no"})
                             : NextAnswer("OK/Cancel message box", {"ok", "cancel"});
    if (!next) {
      entry.unanswered = true;
      answer = yes_no ? Answer::No : Answer::Cancel;
    } else {
      answer = next->first == "yes" ? Answer::Yes : next->first == "no" ? Answer::No
             : next->first == "ok"  ? Answer::Ok  : Answer::Cancel;
    }
  }
  entry.answer = JournalEntry::AnswerName(answer);
  Record(std::move(entry));
  return answer;
}

std::optional<LoginAnswer> ScriptedUi::AskLogin(const LoginRequest& request) {
  JournalEntry entry = JournalEntry::ForDialog("login", request.title, request.message);
  std::optional<LoginAnswer> result;
  // A text the code page cannot carry is refused and the dialog takes the next answer.
  std::optional<std::pair<std::string, std::string>> next;
  while ((next = NextAnswer("login dialog", {"login", "cancel"})) && next->first == "login") {
    const auto blank = next->second.find(' ');
    const AnswerText user = AnswerInCodePage(next->second.substr(0, blank), "the user name");
    const AnswerText password =
        AnswerInCodePage(blank == std::string::npos ? "" : next->second.substr(blank + 1), "the password", true);
    if (!user.text || !password.text) {
      Refuse(request.title, user.text ? password.refusal : user.refusal);
      continue;
    }
    LoginAnswer login{*user.text, *password.text};
    login.user.resize(std::min(login.user.size(), kLoginUserMax));
    login.password.resize(std::min(login.password.size(), kLoginPasswordMax));
    result = std::move(login);
    break;
  }
  if (!next) entry.unanswered = true;
  entry.answer = result ? "login " + result->user : "cancel";
  Record(std::move(entry));
  return result;
}

std::unique_ptr<ProgressWindow> ScriptedUi::OpenProgress(const std::string& title) {
  const int cancel_at = std::exchange(cancel_progress_at_, -1);
  return std::make_unique<ScriptedProgress>(*this, title, cancel_at);
}

std::optional<std::string> ScriptedUi::NextText(const std::string& kind, const std::string& word,
                                                const std::string& caption, std::string_view where,
                                                std::size_t max_length, bool& unanswered) {
  // A text the code page cannot carry, or a longer one, is refused and the dialog stays open
  // for the next answer.
  std::optional<std::pair<std::string, std::string>> next;
  while ((next = NextAnswer(kind, {word, "cancel"})) && next->first == word) {
    AnswerText typed = AnswerInCodePage(next->second, where);
    if (typed.text && typed.text->size() > max_length) typed = {std::nullopt, DeviceTextTooLong(max_length)};
    if (typed.text) return std::move(typed.text);
    Refuse(caption, typed.refusal);
  }
  unanswered = !next;
  return std::nullopt;
}

std::optional<std::string> ScriptedUi::ChooseDevice(const DeviceChoiceRequest& request) {
  JournalEntry entry = JournalEntry::ForDialog("device", request.title, Join(request.items, '\n'));
  const std::optional<std::string> result =
      NextText("device-choice dialog", "choose", request.title, "", request.max_length, entry.unanswered);
  entry.answer = result ? *result : "cancel";
  Record(std::move(entry));
  return result;
}

void ScriptedUi::ShowAbout(const std::string& title, const std::string& text) {
  JournalEntry entry = JournalEntry::ForDialog("about", title, text);
  entry.buttons = "ok";
  entry.answer = "ok";
  Record(std::move(entry));
}

std::optional<std::string> ScriptedUi::AskFile(const FileDialogRequest& request) {
  JournalEntry entry = JournalEntry::ForDialog("file", request.title, request.filter);
  entry.flags = {request.save ? "save" : "open"};
  const std::optional<std::string> result =
      NextText("file dialog", "file", request.title, "the file name", std::string::npos, entry.unanswered);
  entry.answer = result ? *result : "cancel";
  Record(std::move(entry));
  return result;
}

std::optional<std::vector<std::string>> ScriptedUi::EditForm(const std::string& caption,
                                                             const std::vector<FormField>& fields) {
  std::vector<std::string> labels;
  for (const FormField& field : fields) labels.push_back(field.label);
  JournalEntry entry = JournalEntry::ForDialog("form", caption, Join(labels, '|'));
  entry.fields = fields;
  std::optional<std::vector<std::string>> result;
  std::optional<std::pair<std::string, std::string>> next;
  for (;;) {
    // Checked before the answer is taken, so that a faulty answer stays in the queue.
    if (!answers_.empty() && answers_.front().starts_with("form ") &&
        Split(answers_.front(), '|').size() > fields.size()) {
      throw std::invalid_argument("the scripted answer \"" + answers_.front() + "\" has more values than the " +
                                  std::to_string(fields.size()) + " fields of the form");
    }
    next = NextAnswer("form dialog", {"form", "cancel"});
    if (!next || next->first != "form") break;
    std::vector<std::string> values = Split(next->second, '|');
    std::string refusal;
    for (std::size_t i = 0; i < values.size() && refusal.empty(); ++i) {
      if (fields[i].unicode) continue;
      AnswerText typed = AnswerInCodePage(values[i], "the field " + fields[i].label);
      if (typed.text) {
        values[i] = std::move(*typed.text);
      } else {
        refusal = typed.refusal;
      }
    }
    if (!refusal.empty()) {
      Refuse(caption, refusal);
      continue;
    }
    // Fields the answer leaves out keep their values.
    for (std::size_t i = values.size(); i < fields.size(); ++i) values.push_back(fields[i].value);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& choices = fields[i].choices;
      if (!choices.empty() && std::find(choices.begin(), choices.end(), values[i]) == choices.end()) {
        throw std::invalid_argument("the scripted answer \"" + Utf8FromAnsi(values[i]) + "\" is none of the choices of " +
                                    Utf8FromAnsi(fields[i].label));
      }
    }
    result = std::move(values);
    break;
  }
  if (!next) entry.unanswered = true;
  if (result) {
    // A Unicode field's value is journalled as it is, the others converted.
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      shown.push_back(fields[i].unicode ? (*result)[i] : Utf8FromAnsi((*result)[i]));
    }
    entry.answer = Join(shown, '|');
    entry.answer_is_utf8 = true;
  } else {
    entry.answer = "cancel";
  }
  Record(std::move(entry));
  return result;
}

void ScriptedUi::ShowPicture(const PictureRequest& request) {
  JournalEntry entry = JournalEntry::ForDialog("picture", request.caption, "");
  entry.buttons.clear();
  entry.picture = request.picture.string();
  Record(std::move(entry));
}

PageCapture ScriptedUi::CaptureInPage(const PageCaptureRequest& request) {
  if (!offers_page_capture_) return UserInterface::CaptureInPage(request);
  const bool signature = request.kind == PageCaptureKind::Signature;
  JournalEntry entry = JournalEntry::ForDialog(
      "capture", request.caption,
      std::string(signature ? "signature " : "camera ") + std::to_string(request.width) + "x" + std::to_string(request.height));
  PageCapture capture{{}, "the picture was not taken (cancelled, or no answer from the page)"};
  const auto next = NextAnswer("capture", {"capture", "cancel"});
  if (!next) {
    entry.unanswered = true;
  } else if (next->first == "capture") {
    const std::string& path = next->second;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    if (!file || !(bytes << file.rdbuf())) throw std::invalid_argument("the scripted picture " + path + " cannot be read");
    capture = {bytes.str(), {}};
  }
  entry.answer = next && next->first == "capture" ? next->second : "cancel";
  entry.answer_is_utf8 = true;
  Record(std::move(entry));
  return capture;
}

void ScriptedUi::EnableActiveWindow() {
  owner_disabled_ = false;
  JournalEntry entry = JournalEntry::ForDialog("enable", "", "");
  entry.buttons.clear();
  Record(std::move(entry));
}

}  // namespace lumbra
