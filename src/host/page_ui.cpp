/*
 * Turns each dialog a component opens into a JSON-RPC message to the page over the channel and,
 * where the dialog needs an answer, waits for that answer. Ask sends a numbered request and reads
 * incoming messages until Take matches the reply's id or answer_wait_ runs out. AskUntilTaken
 * repeats Ask while its refusal check objects, showing each objection in a warning box. Progress
 * windows only send notifications, and they share windows_ with Take, which marks a window
 * cancelled when the page sends ui.cancel for it. Requests the page sends while a dialog waits are
 * passed to defer_ rather than served here.
 */
#include "host/page_ui.h"

#include <fstream>
#include <sstream>

#include "platform/automation/dispatch.h"
#include "platform/base/text.h"

namespace lumbra {

// Every setter changes one field and then resends the whole state as a ui.progress notification,
// so the page can always draw from the latest message alone. No answer is awaited.
class PageUi::Progress final : public ProgressWindow {
 public:
  Progress(PageUi& ui, int window, const std::string& title) : ui_(ui) {
    state_.window = window;
    state_.caption = title;
    // The window is registered as not cancelled before the page first hears of it, so a ui.cancel
    // for this window always finds an entry to mark.
    ui_.windows_[window] = false;
    Tell();
  }
  ~Progress() override {
    // The page is told the window closed before the entry is erased. After that, a late ui.cancel
    // naming this window finds nothing in Take and is ignored.
    state_.closed = true;
    Tell();
    ui_.windows_.erase(state_.window);
  }

  void SetStatus(const std::string& text) override {
    state_.status = text;
    Tell();
  }
  void SetPercentText(const std::string& text) override {
    state_.percent_text = text;
    Tell();
  }
  void SetRange(int low, int high) override {
    state_.low = low;
    state_.high = high;
    Tell();
  }
  void SetPosition(int position) override {
    state_.position = position;
    Tell();
  }
  bool CancelPressed() override {
    // Without this drain, a ui.cancel the page sent since the last check would not reach windows_
    // yet, and Cancel would be seen one poll late or not at all.
    ui_.DispatchPendingMessages();
    return ui_.windows_[state_.window];
  }

 private:
  void Tell() { ui_.Notify("ui.progress", ProgressParams(state_)); }

  PageUi& ui_;
  ProgressState state_;
};

PageUi::PageUi(PageChannel& channel, std::chrono::milliseconds answer_wait, Defer defer)
    : channel_(channel), answer_wait_(answer_wait), defer_(std::move(defer)) {}

Answer PageUi::ShowMessage(const MessageBoxRequest& request) {
  return MessageAnswer(request, Ask("ui.message", MessageParams(request)));
}

std::optional<LoginAnswer> PageUi::AskLogin(const LoginRequest& request) {
  return LoginAnswerFrom(AskUntilTaken("ui.login", LoginParams(request), request.title,
                                       [](const std::optional<Json>& answer) { return LoginRefusal(answer); }));
}

std::unique_ptr<ProgressWindow> PageUi::OpenProgress(const std::string& title) {
  return std::make_unique<Progress>(*this, next_window_++, title);
}

std::optional<std::string> PageUi::ChooseDevice(const DeviceChoiceRequest& request) {
  return ChoiceAnswer(request, AskUntilTaken("ui.choice", ChoiceParams(request), request.title,
                                             [](const std::optional<Json>& answer) { return TextRefusal(answer, ""); }));
}

void PageUi::ShowAbout(const std::string& title, const std::string& text) {
  Ask("ui.about", AboutParams(title, text));
}

std::optional<std::string> PageUi::AskFile(const FileDialogRequest& request) {
  std::optional<std::string> chosen =
      FileAnswer(AskUntilTaken("ui.file", FileParams(request), request.title, [](const std::optional<Json>& answer) {
        return TextRefusal(answer, "the file name");
      }));
  // The page draws the dialog and so answers it as it likes: the choice is a name the page
  // gave, held to the page's folders like any other.
  if (chosen) CheckCallerFile(FileArg::Path, Utf8FromAnsi(*chosen), "ui.file: the file chosen");
  return chosen;
}

std::optional<std::vector<std::string>> PageUi::EditForm(const std::string& caption,
                                                         const std::vector<FormField>& fields) {
  return FormAnswer(fields, AskUntilTaken("ui.form", FormParams(caption, fields), caption,
                                          [&](const std::optional<Json>& answer) { return FormRefusal(fields, answer); }));
}

void PageUi::ShowPicture(const PictureRequest& picture) {
  const std::string& caption = picture.caption;
  const std::filesystem::path& png = picture.picture;
  std::ifstream file(png, std::ios::binary);
  std::ostringstream bytes;
  // An empty file also lands here, because inserting a stream buffer that yields no characters
  // sets failbit. The failure is told to the page as an error box instead of a picture.
  if (!file || !(bytes << file.rdbuf())) {
    MessageBoxRequest failure;
    failure.text = "The picture " + AnsiFromUtf8(png.string()) + " cannot be read.";
    failure.caption = caption;
    failure.icon = Icon::Error;
    ShowMessage(failure);
    return;
  }
  // The id comes from the same counter as Ask's, so it cannot collide with a request being
  // awaited. Nothing waits for it, so the page's eventual answer is dropped by Take as stale.
  const Json request = {{"jsonrpc", "2.0"},
                        {"id", next_request_++},
                        {"method", "ui.picture"},
                        {"params", PictureParams(caption, bytes.str())}};
  // error_handler_t::replace substitutes invalid UTF-8 in the caption or other strings instead of
  // throwing from dump.
  channel_.Send(request.dump(-1, ' ', false, Json::error_handler_t::replace));
}

PageCapture PageUi::CaptureInPage(const PageCaptureRequest& request) {
  return CaptureAnswer(request, Ask("ui.capture", CaptureParams(request)));
}

void PageUi::EnableActiveWindow() { Notify("ui.enable", Json::object()); }

void PageUi::DispatchPendingMessages() {
  std::optional<Json> ignored;
  while (auto message = channel_.Receive(std::chrono::steady_clock::now())) Take(*message, 0, ignored);
}

std::optional<Json> PageUi::Ask(std::string_view method, Json params) {
  const long long id = next_request_++;
  const Json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  // When the send fails, nothing is waited for and the dialog counts as unanswered at once.
  if (!channel_.Send(request.dump(-1, ' ', false, Json::error_handler_t::replace))) return std::nullopt;
  // A single deadline covers the whole exchange. Deferred requests and stale answers that arrive
  // meanwhile do not extend it.
  const Deadline deadline = std::chrono::steady_clock::now() + answer_wait_;
  std::optional<Json> answer;
  while (auto message = channel_.Receive(deadline)) {
    // Take returning true ends the wait even for an error reply. That reply has no "result", so
    // answer stays nullopt.
    if (Take(*message, id, answer)) return answer;
  }
  // The page did not answer in time: its dialog is withdrawn, a late answer is dropped.
  Notify("ui.withdraw", {{"id", id}});
  return std::nullopt;
}

std::optional<Json> PageUi::AskUntilTaken(std::string_view method, const Json& params, const std::string& caption,
                                          const std::function<std::optional<std::string>(const std::optional<Json>&)>& refusal) {
  // refused counts the answers rejected so far. With kMostRefusals at 10, the tenth rejected
  // answer returns nullopt without a warning, so at most nine warning boxes are shown.
  for (int refused = 0;; ++refused) {
    std::optional<Json> answer = Ask(method, params);
    const std::optional<std::string> why = refusal(answer);
    if (!why) return answer;
    // A page that answers nothing else is taken as cancelling.
    if (refused + 1 == kMostRefusals) return std::nullopt;
    MessageBoxRequest message;
    message.text = *why;
    message.caption = caption;
    message.icon = Icon::Warning;
    // The warning itself goes through Ask, so each one waits up to answer_wait_ for the page's
    // acknowledgment before the dialog is asked again.
    ShowMessage(message);
  }
}

void PageUi::Notify(std::string_view method, Json params) {
  // There is no id, so the page is not expected to reply. A failed send is ignored.
  const Json notification = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  channel_.Send(notification.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool PageUi::Take(const std::string& message, long long awaited, std::optional<Json>& answer) {
  const Json parsed = ParsePageJson(message);
  // Anything that is not an object, or that carries a method, is something the page wants served
  // rather than an answer. The && short-circuit keeps operator[] off non-objects.
  if (!parsed.is_object() || parsed.contains("method")) {
    if (parsed.is_object() && parsed["method"] == "ui.cancel" && !parsed.contains("id")) {
      const Json& params = parsed.value("params", Json::object());
      // Only a ui.cancel notification with an integer params.window is consumed here. For an
      // unknown window it is silently dropped; malformed cancels fall through to defer_.
      if (params.is_object() && params.value("window", Json()).is_number_integer()) {
        if (auto window = windows_.find(params["window"].get<int>()); window != windows_.end()) window->second = true;
        return false;
      }
    }
    // defer_ receives the original text, not the parsed value.
    defer_(message);
    return false;
  }
  const auto id = parsed.find("id");
  // Answers that carry no integer id, or any id other than the awaited one, are dropped.
  if (awaited == 0 || id == parsed.end() || !id->is_number_integer() || id->get<long long>() != awaited) {
    return false;
  }
  if (const auto result = parsed.find("result"); result != parsed.end()) answer = *result;
  return true;
}

}  // namespace lumbra
