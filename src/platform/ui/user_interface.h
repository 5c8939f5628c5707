#pragma once
// Everything a component shows goes through this port. Texts are Windows-1252, as the
// components keep them; implementations convert for display.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumbra {

enum class Buttons { Ok, YesNo, OkCancel };
enum class Icon { None, Information, Warning, Error, Question };
enum class Answer { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::None;
  bool topmost = false;
  bool system_modal = false;
  bool task_modal = false;
};

struct LoginRequest {
  std::string title;    // "Enter Network Password"
  std::string message;  // the one-line message above the entries, often empty
  std::string user;     // initial entries
  std::string password;
};
inline constexpr std::size_t kLoginUserMax = 20;
inline constexpr std::size_t kLoginPasswordMax = 35;

struct LoginAnswer {
  std::string user;      // at most kLoginUserMax bytes
  std::string password;  // at most kLoginPasswordMax bytes
};

// Modeless progress window; its owner is disabled while it exists.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void SetPercentText(const std::string& text) = 0;
  virtual void SetRange(int low, int high) = 0;
  virtual void SetPosition(int position) = 0;
  virtual bool CancelPressed() = 0;
};

// An editable choice: a list to pick from and an edit that may hold any text. `current` is
// the edit's text when the dialog opens; a text longer than max_length is refused with
// DeviceTextTooLong and the dialog stays open.
struct DeviceChoiceRequest {
  std::string title;
  std::vector<std::string> items;
  std::string current;
  std::size_t max_length = 40;
};
inline std::string DeviceTextTooLong(std::size_t max_length) {
  return "Enter no more than " + std::to_string(max_length) + " characters.";
}

struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::string filter;  // "desc|pattern|desc|pattern||"
  std::string default_extension;
  std::string initial_name;
  std::uint32_t flags = 0;
};

// A small form of labelled fields (a property page): edit fields, check boxes and lists.
struct FormField {
  std::string label;
  std::string value;  // a check box holds "1" or "0"
  bool check_box = false;
  std::vector<std::string> choices = {};  // not empty: the value is picked from these
  // The value is the page's Unicode text (UTF-8), shown and answered as it is: a field list,
  // which the component cuts on characters before converting. Every other value, and every
  // other answer of this port, is Windows-1252, and an implementation that is answered with a
  // letter the code page cannot carry refuses it in plain words and asks again.
  bool unicode = false;
};

// A picture with a caption, such as a card preview. Modeless: showing it does not wait.
struct PictureRequest {
  std::string caption;            // Windows-1252
  std::filesystem::path picture;  // a PNG on the host
};

// A picture the page takes itself: a frame of the browser's camera, or a signature drawn on the
// page. Only an interface with a page attached offers it.
enum class PageCaptureKind { Camera, Signature };
struct PageCaptureRequest {
  PageCaptureKind kind = PageCaptureKind::Camera;
  std::string caption;  // the device's name, Windows-1252
  int width = 0;        // the pixels the capture keeps; the page may send another size of that shape
  int height = 0;
};
// The picture's bytes (JPEG or PNG), or an empty picture and why there is none.
struct PageCapture {
  std::string picture;
  std::string failure;
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;
  virtual Answer ShowMessage(const MessageBoxRequest& request) = 0;
  // nullopt when the user cancels.
  virtual std::optional<LoginAnswer> AskLogin(const LoginRequest& request) = 0;
  virtual std::unique_ptr<ProgressWindow> OpenProgress(const std::string& title) = 0;
  // The chosen or typed entry (at most max_length characters), nullopt when cancelled.
  virtual std::optional<std::string> ChooseDevice(const DeviceChoiceRequest& request) = 0;
  virtual void ShowAbout(const std::string& title, const std::string& text) = 0;
  // The chosen path, nullopt when cancelled.
  virtual std::optional<std::string> AskFile(const FileDialogRequest& request) = 0;
  // The edited values in field order, nullopt when cancelled.
  virtual std::optional<std::vector<std::string>> EditForm(const std::string& caption,
                                                           const std::vector<FormField>& fields) = 0;
  // An interface that cannot draw names the picture's file in a message instead.
  virtual void ShowPicture(const PictureRequest& request) {
    ShowMessage(MessageBoxRequest{.text = request.picture.string(), .caption = request.caption});
  }
  // Whether CaptureInPage can ask anyone: true only while a page is attached.
  virtual bool OffersPageCapture() const { return false; }
  virtual PageCapture CaptureInPage(const PageCaptureRequest&) {
    return {{}, "no page is connected to take the picture"};
  }
  virtual void EnableActiveWindow() = 0;
  virtual void DispatchPendingMessages() = 0;
};

}  // namespace lumbra
