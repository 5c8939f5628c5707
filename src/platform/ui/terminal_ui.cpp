/*
 * TerminalUi serves the UserInterface port to a person at a line terminal. Component text, which
 * is Windows-1252, passes through Show, which converts it to UTF-8 and drops control characters
 * before it reaches out_. Typed lines come from in_ along the chain PromptInCodePage, Prompt,
 * PromptShown. End of input yields nullopt, which every dialog returns as its Cancel. Without a
 * person, each dialog that asks something writes its JournalEntry as an unanswered JSON line and
 * returns the default without reading. Progress prints changed status lines and never reports
 * Cancel, and a picture is drawn by a chafa child process that gets a bounded wait.
 */
#include "platform/ui/terminal_ui.h"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <iostream>
#include <string_view>

#include "platform/base/text.h"
#include "platform/base/win_path.h"
#include "platform/ui/answer_text.h"
#include "platform/process/launcher.h"
#include "platform/ui/scripted_ui.h"

namespace lumbra {
namespace {

// Text for the operator's terminal with its control characters dropped, so that an answer from
// a server cannot move the cursor, clear the screen or retitle the window. Line breaks and tabs
// stay; so do the printable Windows-1252 characters above 0x7F.
std::string ForTerminal(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Line breaks and tabs are kept before the control test below, which would otherwise drop them
    // as bytes under 0x20.
    if (byte == '\n' || byte == '\t') {
      out += utf8[i];
    } else if (byte < 0x20 || byte == 0x7F) {
      continue;
    } else if (byte == 0xC2 && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80) {
      ++i;  // U+0080 to U+009F, the 8-bit controls (CSI, OSC, ...), encoded as C2 80 to C2 9F
    } else {
      out += utf8[i];
    }
  }
  return out;
}

// Every piece of component text bound for the terminal goes through here, so nothing from a server
// reaches the screen unfiltered.
std::string Show(const std::string& ansi) { return ForTerminal(Utf8FromAnsi(ansi)); }

std::string IconLabel(Icon icon) {
  switch (icon) {
    case Icon::Information: return "Information: ";
    case Icon::Warning: return "Warning: ";
    case Icon::Error: return "Error: ";
    case Icon::Question: return "Question: ";
    case Icon::None: break;
  }
  return "";
}

std::string Lower(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Cuts by bytes, which matches characters for Windows-1252 text from PromptInCodePage.
std::string Cut(std::string text, std::size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

// A dot counts only after the last separator. For "a.b\c" the separator sits at 3 and the dot at
// 1, so the path has no extension.
bool HasExtension(const std::string& path) {
  const auto name = path.find_last_of(win_path::kSeparators);
  const auto dot = path.rfind('.');
  return dot != std::string::npos && (name == std::string::npos || dot > name);
}

// Turns terminal echo off for the life of the object, for a password.
class EchoOff {
 public:
  // When stdin is not a terminal, tcgetattr fails and active_ stays false, so nothing is changed
  // or restored. TCSAFLUSH also discards input typed before the prompt.
  EchoOff() : active_(::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!active_) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_;
};

// Progress shown as lines: the status and the percent text whenever they change.
class TerminalProgress final : public ProgressWindow {
 public:
  // The title is printed once, when the window opens.
  TerminalProgress(std::ostream& out, std::string title) : out_(out), title_(std::move(title)) {
    out_ << Show(title_) << '\n';
  }
  void SetStatus(const std::string& text) override {
    // A line is written only on change, so a status set repeatedly prints once.
    if (text != status_) out_ << "  " << Show(text) << '\n';
    status_ = text;
  }
  void SetPercentText(const std::string& text) override {
    if (text != percent_) out_ << "  " << Show(text) << '\n';
    percent_ = text;
  }
  // A line display has no bar, so range and position are dropped.
  void SetRange(int, int) override {}
  void SetPosition(int) override {}
  // A line-based terminal has no Cancel button; Ctrl-C ends the whole command instead.
  bool CancelPressed() override { return false; }

 private:
  std::ostream& out_;
  std::string title_;
  std::string status_;
  std::string percent_;
};

}  // namespace

// A person is assumed only when stdin is a terminal.
TerminalUi::TerminalUi() : TerminalUi(std::cin, std::cerr, ::isatty(STDIN_FILENO) == 1) {}

TerminalUi::TerminalUi(std::istream& in, std::ostream& out, bool interactive)
    : in_(&in), out_(&out), interactive_(interactive) {}

std::optional<std::string> TerminalUi::Prompt(const std::string& question, bool masked) {
  return PromptShown(Show(question), masked);
}

std::optional<std::string> TerminalUi::PromptInCodePage(const std::string& question, std::string_view where,
                                                        bool masked) {
  // The loop asks again after printing the refusal, until a line fits the code page or input ends.
  for (;;) {
    const auto line = Prompt(question, masked);
    if (!line) return std::nullopt;
    AnswerText typed = AnswerInCodePage(*line, where, masked);
    if (typed.text) return std::move(typed.text);
    *out_ << Show(typed.refusal) << '\n';
  }
}

std::optional<std::string> TerminalUi::PromptShown(const std::string& question, bool masked) {
  *out_ << question << std::flush;
  std::string line;
  bool read = false;
  // Echo is muted only for the real std::cin on a terminal. An injected stream is read plainly.
  if (masked && in_ == &std::cin && ::isatty(STDIN_FILENO) == 1) {
    const EchoOff echo_off;
    read = static_cast<bool>(std::getline(*in_, line));
    *out_ << '\n';
  } else {
    read = static_cast<bool>(std::getline(*in_, line));
  }
  // At end of input the newline puts later output on a fresh line.
  if (!read) {
    *out_ << '\n';
    return std::nullopt;
  }
  // Strips the CR that CRLF input leaves behind.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void TerminalUi::JournalUnanswered(const JournalEntry& entry) {
  JournalEntry unanswered = entry;
  unanswered.unanswered = true;
  *out_ << ForTerminal(unanswered.ToJson()) << '\n';
}

Answer TerminalUi::ShowMessage(const MessageBoxRequest& request) {
  *out_ << (request.caption.empty() ? "" : "[" + Show(request.caption) + "] ") << IconLabel(request.icon)
        << Show(request.text) << '\n';
  // An OK-only box asks nothing, so it returns Ok even without a person.
  if (request.buttons == Buttons::Ok) return Answer::Ok;
  const bool yes_no = request.buttons == Buttons::YesNo;
  // The same default is taken when nobody answers and at end of input.
  const Answer fallback = yes_no ? Answer::No : Answer::Cancel;
  if (!interactive_) {
    JournalEntry entry = JournalEntry::ForMessage(request);
    entry.answer = JournalEntry::AnswerName(fallback);
    JournalUnanswered(entry);
    return fallback;
  }
  // Answers match case-insensitively ("YES" is yes). Any other word asks again.
  for (;;) {
    const auto line = Prompt(yes_no ? "Yes or No? [y/n] " : "OK or Cancel? [o/c] ");
    if (!line) return fallback;
    const std::string word = Lower(*line);
    if (yes_no && (word == "y" || word == "yes")) return Answer::Yes;
    if (yes_no && (word == "n" || word == "no")) return Answer::No;
    if (!yes_no && (word == "o" || word == "ok")) return Answer::Ok;
    if (!yes_no && (word == "c" || word == "cancel")) return Answer::Cancel;
  }
}

std::optional<LoginAnswer> TerminalUi::AskLogin(const LoginRequest& request) {
  if (!interactive_) {
    JournalEntry entry = JournalEntry::ForDialog("login", request.title, request.message);
    entry.answer = "cancel";
    JournalUnanswered(entry);
    return std::nullopt;
  }
  *out_ << Show(request.title) << (request.message.empty() ? "" : ": " + Show(request.message)) << '\n'
        << "(empty keeps the value in brackets, Ctrl-D cancels)\n";
  // An empty line keeps the request's initial value, so pressing Enter at both prompts returns
  // request.user and request.password.
  const auto user = PromptInCodePage("User name [" + request.user + "]: ", "the user name");
  if (!user) return std::nullopt;
  const auto password = PromptInCodePage("Password: ", "the password", true);
  if (!password) return std::nullopt;
  // The result is cut to 20 bytes for the user and 35 for the password.
  return LoginAnswer{Cut(user->empty() ? request.user : *user, kLoginUserMax),
                     Cut(password->empty() ? request.password : *password, kLoginPasswordMax)};
}

std::unique_ptr<ProgressWindow> TerminalUi::OpenProgress(const std::string& title) {
  return std::make_unique<TerminalProgress>(*out_, title);
}

std::optional<std::string> TerminalUi::ChooseDevice(const DeviceChoiceRequest& request) {
  std::string items;
  for (std::size_t i = 0; i < request.items.size(); ++i) {
    // Items are numbered from 1 for the person to pick by number.
    items += "  " + std::to_string(i + 1) + ". " + request.items[i] + '\n';
  }
  if (!interactive_) {
    JournalEntry entry = JournalEntry::ForDialog("device", request.title, items);
    entry.answer = "cancel";
    JournalUnanswered(entry);
    return std::nullopt;
  }
  *out_ << Show(request.title) << '\n' << Show(items);
  for (;;) {
    const auto line = PromptInCodePage("Number or name [" + request.current + "] (Ctrl-D cancels): ", "");
    if (!line) return std::nullopt;
    // Only a non-empty run of fewer than six digits is parsed, so std::stoul cannot throw or
    // overflow. Other text gives 0.
    const std::size_t number = line->find_first_not_of("0123456789") == std::string::npos && line->size() < 6 &&
                                       !line->empty()
                                   ? std::stoul(*line) : 0;
    std::string text = line->empty() ? request.current : *line;
    // With three items, "2" picks items[1]. "7" or "0" stays the literal text typed.
    if (number >= 1 && number <= request.items.size()) text = request.items[number - 1];
    // The length is checked after the pick. A text that is too long prints DeviceTextTooLong and
    // the prompt repeats.
    if (text.size() <= request.max_length) return text;
    *out_ << Show(DeviceTextTooLong(request.max_length)) << '\n';
  }
}

void TerminalUi::ShowAbout(const std::string& title, const std::string& text) {
  *out_ << Show(title) << '\n' << Show(text) << '\n';
}

std::optional<std::string> TerminalUi::AskFile(const FileDialogRequest& request) {
  if (!interactive_) {
    JournalEntry entry = JournalEntry::ForDialog("file", request.title, request.filter);
    // For a file dialog, the journal's flags hold "save" or "open".
    entry.flags = {request.save ? "save" : "open"};
    entry.answer = "cancel";
    JournalUnanswered(entry);
    return std::nullopt;
  }
  *out_ << Show(request.title.empty() ? (request.save ? "Save As" : "Open") : request.title) << '\n';
  if (!request.filter.empty()) *out_ << "Files: " << Show(request.filter) << '\n';
  const auto line = PromptInCodePage(std::string(request.save ? "Save as" : "Open") + " [" + request.initial_name +
                                         "] (Ctrl-D cancels): ",
                                     "the file name");
  if (!line) return std::nullopt;
  std::string path = line->empty() ? request.initial_name : *line;
  // An empty line with no initial name counts as a cancel.
  if (path.empty()) return std::nullopt;
  // "report" with default extension "txt" becomes "report.txt". "report.csv" is left as it is.
  if (!request.default_extension.empty() && !HasExtension(path)) path += '.' + request.default_extension;
  return path;
}

std::optional<std::vector<std::string>> TerminalUi::EditForm(const std::string& caption,
                                                             const std::vector<FormField>& fields) {
  if (!interactive_) {
    std::string labels;
    // The journal text joins the labels with '|', for example "Name|Port".
    for (const FormField& field : fields) labels += (labels.empty() ? "" : "|") + field.label;
    JournalEntry entry = JournalEntry::ForDialog("form", caption, labels);
    entry.answer = "cancel";
    JournalUnanswered(entry);
    return std::nullopt;
  }
  *out_ << Show(caption) << " (empty keeps the value in brackets, Ctrl-D cancels)\n";
  std::vector<std::string> values;
  for (const FormField& field : fields) {
    if (!field.choices.empty()) {
      std::string list;
      for (const std::string& choice : field.choices) list += (list.empty() ? "" : ", ") + choice;
      *out_ << "  " << Show(field.label) << ", one of: " << Show(list) << "\n";
    }
    // Each field is asked until it yields a value, so values ends up in field order.
    for (;;) {
      // A Unicode field is shown and taken as typed; the component checks it.
      const auto line =
          field.unicode ? PromptShown(Show(field.label) + " [" + ForTerminal(field.value) + "]: ", false)
                        : PromptInCodePage(field.label + (field.check_box ? " (y/n)" : "") + " [" +
                                               (field.check_box ? (field.value == "1" ? "y" : "n") : field.value) + "]: ",
                                           "the field " + field.label);
      if (!line) return std::nullopt;
      if (!field.check_box) {
        const std::string value = line->empty() ? field.value : *line;
        // A value outside the choices is not taken, and the field is asked again.
        if (!field.choices.empty() &&
            std::find(field.choices.begin(), field.choices.end(), value) == field.choices.end()) {
          continue;
        }
        values.push_back(value);
        break;
      }
      // For a check box, an empty line keeps "1" or "0", y gives "1" and n gives "0". Anything
      // else asks again.
      const std::string word = Lower(*line);
      if (word.empty() || word == "y" || word == "n") {
        values.push_back(word.empty() ? field.value : word == "y" ? "1" : "0");
        break;
      }
    }
  }
  return values;
}

namespace {

// chafa draws the picture in the terminal. It is optional: when it is missing nothing is drawn.
// The wait is bounded, so a stuck terminal cannot hang the component.
void DrawWithChafa(const std::filesystem::path& picture) {
  SpawnOptions options;
  options.search_path = true;
  options.stdin_from_null = false;
  options.stdout_to_stderr = true;  // drawn where the messages go: standard error
  pid_t pid = 0;
  // When the spawn fails, for example because chafa is missing, the function returns and nothing
  // is drawn.
  if (SpawnProgram({"chafa", "--size=60x20", picture.string()}, options, pid) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  // Polls every 20 ms. After 10 seconds the child is killed and then reaped, so no zombie is left
  // behind.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

void TerminalUi::ShowPicture(const PictureRequest& request) {
  *out_ << Show(request.caption) << ": " << request.picture.string() << '\n' << std::flush;
  // Drawing happens only for a person, with out_ being std::cerr on a terminal, because chafa's
  // output goes to standard error.
  if (interactive_ && out_ == &std::cerr && ::isatty(STDERR_FILENO)) DrawWithChafa(request.picture);
}

}  // namespace lumbra
