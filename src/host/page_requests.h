#pragma once
// What the agent asks a page while a call runs: the parameters of each request kind and the
// reading of the page's answer. Texts leave as UTF-8 and come back as Windows-1252, as the
// components keep them (a form's Unicode field leaves and comes back as it is); a text the
// code page cannot carry is refused, never taken with a "?" in a letter's place. A missing or unfitting answer (`nullopt`: no answer, the page gone,
// an error reply) reads as the dialog's Cancel, or No for a Yes/No box.
//
// One more kind is one entry in kPageRequestMethods, a Params/answer pair here and one
// override in PageUi.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/page_json.h"
#include "platform/ui/page_capture_limit.h"
#include "platform/ui/user_interface.h"

namespace lumbra {

// Requests the page answers, then notifications it is sent.
inline constexpr std::array<std::string_view, 8> kPageRequestMethods = {
    "ui.message", "ui.login", "ui.choice", "ui.file", "ui.form", "ui.about", "ui.picture", "ui.capture"};
inline constexpr std::array<std::string_view, 3> kPageNotificationMethods = {"ui.progress", "ui.enable",
                                                                            "ui.withdraw"};

Json MessageParams(const MessageBoxRequest& request);
Answer MessageAnswer(const MessageBoxRequest& request, const std::optional<Json>& answer);

// The stored password never leaves the agent.
Json LoginParams(const LoginRequest& request);
std::optional<LoginAnswer> LoginAnswerFrom(const std::optional<Json>& answer);

Json ChoiceParams(const DeviceChoiceRequest& request);
std::optional<std::string> ChoiceAnswer(const DeviceChoiceRequest& request, const std::optional<Json>& answer);

Json FileParams(const FileDialogRequest& request);
std::optional<std::string> FileAnswer(const std::optional<Json>& answer);

Json FormParams(const std::string& caption, const std::vector<FormField>& fields);
std::optional<std::vector<std::string>> FormAnswer(const std::vector<FormField>& fields,
                                                   const std::optional<Json>& answer);

// Why a page's answer cannot be taken: the first text in it that the code page cannot carry
// (a form's Unicode fields aside), as the dialog tells it before it asks again; nothing when
// the answer can be taken (or is no answer at all).
std::optional<std::string> LoginRefusal(const std::optional<Json>& answer);
std::optional<std::string> TextRefusal(const std::optional<Json>& answer, std::string_view where);
std::optional<std::string> FormRefusal(const std::vector<FormField>& fields, const std::optional<Json>& answer);

Json AboutParams(const std::string& title, const std::string& text);

// The picture travels inside the message, as a PNG data URL.
Json PictureParams(const std::string& caption, std::string_view png);

// The page answers a capture with a JPEG or PNG data URL; null is Cancel. The bytes must be
// of the type the URL declares, and hold at most PageCapturePixelLimit pixels, as its header says,
// before anything is decoded.
inline constexpr std::size_t kLargestPageCapture = 8 * 1024 * 1024;  // decoded bytes
Json CaptureParams(const PageCaptureRequest& request);
PageCapture CaptureAnswer(const PageCaptureRequest& asked, const std::optional<Json>& answer);

// One progress window's state as the page is told it.
struct ProgressState {
  int window = 0;
  std::string caption;
  std::string status;
  std::string percent_text;
  int low = 0;
  int high = 100;
  int position = 0;
  bool closed = false;
};
Json ProgressParams(const ProgressState& state);

}  // namespace lumbra
