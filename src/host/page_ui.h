#pragma once
// The user-interface port of one page's apartment: every dialog becomes a request to the page,
// and the call that showed it waits for the page's answer, within a bound. A page that is gone
// or silent answers Cancel. Requests the page sends meanwhile are handed to `defer`, to be
// served after the running call, as the page's own apartment would.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "host/page_channel.h"
#include "host/page_requests.h"
#include "platform/ui/user_interface.h"

namespace lumbra {

class PageUi final : public UserInterface {
 public:
  using Defer = std::function<void(std::string message)>;

  PageUi(PageChannel& channel, std::chrono::milliseconds answer_wait, Defer defer);

  Answer ShowMessage(const MessageBoxRequest& request) override;
  std::optional<LoginAnswer> AskLogin(const LoginRequest& request) override;
  std::unique_ptr<ProgressWindow> OpenProgress(const std::string& title) override;
  std::optional<std::string> ChooseDevice(const DeviceChoiceRequest& request) override;
  void ShowAbout(const std::string& title, const std::string& text) override;
  std::optional<std::string> AskFile(const FileDialogRequest& request) override;
  std::optional<std::vector<std::string>> EditForm(const std::string& caption,
                                                   const std::vector<FormField>& fields) override;
  // A picture with a caption, such as a card preview (a PNG file on the host). Modeless: the
  // page is sent it and the call goes on; the page's answer is not awaited.
  void ShowPicture(const PictureRequest& request) override;
  // The page's camera or signature pad, while the page is there.
  bool OffersPageCapture() const override { return channel_.Open(); }
  PageCapture CaptureInPage(const PageCaptureRequest& request) override;
  void EnableActiveWindow() override;
  // Takes in what the page has sent meanwhile, without waiting.
  void DispatchPendingMessages() override;

 private:
  class Progress;

  // The page's result, or nullopt (no answer in time, page gone, an error reply).
  std::optional<Json> Ask(std::string_view method, Json params);
  // Asks until the page's answer is one `refusal` has nothing against; each refused answer is
  // told in a warning box with the dialog's caption. After kMostRefusals, Cancel.
  static constexpr int kMostRefusals = 10;
  std::optional<Json> AskUntilTaken(std::string_view method, const Json& params, const std::string& caption,
                                    const std::function<std::optional<std::string>(const std::optional<Json>&)>& refusal);
  void Notify(std::string_view method, Json params);
  // True when `message` answers the request `awaited`; progress Cancel presses are noted;
  // requests are deferred; stale answers are dropped.
  bool Take(const std::string& message, long long awaited, std::optional<Json>& answer);

  PageChannel& channel_;
  std::chrono::milliseconds answer_wait_;
  Defer defer_;
  long long next_request_ = 1;
  int next_window_ = 1;
  // Open progress windows, and whether the page pressed their Cancel.
  std::map<int, bool> windows_;
};

}  // namespace lumbra
