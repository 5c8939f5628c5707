// What an operator or a script types into a dialog reaches the component exactly, in the code
// page's bytes, or is refused in plain words and asked for again: never a "?" in a letter's
// place. Every dialog kind, in the scripted and the terminal interface.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "code_page_scope.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/terminal_ui.h"

namespace lumbra {
namespace {

const std::string kTail = ", which the workstation's code page (Windows-1251) cannot hold";

struct DialogCase {
  std::string kind;      // the scripted answer's word
  std::string refusal;   // for a text with "é", which 1251 lacks, at position 2
  // Asks the dialog; the text it returns (a login's user, a form's first field).
  std::function<std::optional<std::string>(UserInterface&)> ask;
};

const std::vector<DialogCase>& Dialogs() {
  static const std::vector<DialogCase> dialogs = {
      {"login", "The text holds U+00E9 (position 2)" + kTail + ", in the user name",
       [](UserInterface& ui) -> std::optional<std::string> {
         const auto login = ui.AskLogin({"Enter Network Password", "", "", ""});
         return login ? std::optional(login->user) : std::nullopt;
       }},
      {"choose", "The text holds U+00E9 (position 2)" + kTail,
       [](UserInterface& ui) { return ui.ChooseDevice({"Select Device", {"Cam 1"}, "Cam 1", 40}); }},
      {"file", "The text holds U+00E9 (position 2)" + kTail + ", in the file name",
       [](UserInterface& ui) { return ui.AskFile(FileDialogRequest{}); }},
      {"form", "The text holds U+00E9 (position 2)" + kTail + ", in the field Name",
       [](UserInterface& ui) -> std::optional<std::string> {
         const auto values = ui.EditForm("General", {{"Name", "old", false}});
         return values ? std::optional((*values)[0]) : std::nullopt;
       }},
  };
  return dialogs;
}

// "Réka" cannot be carried by 1251; "Юрий" (Ю is DE, р F0) is taken byte for byte.
const std::string kRefused = "R\u00E9ka";
const std::string kTaken = "\u042E\u0440\u0438\u0439";
const std::string kTakenBytes = "\xDE\xF0\xE8\xE9";

TEST(DialogAnswersTest, TheScriptedDialogsRefuseALetterTheCodePageLacksAndTakeTheNextAnswer) {
  testing::CodePageScope cyrillic(1251);
  for (const DialogCase& dialog : Dialogs()) {
    SCOPED_TRACE(dialog.kind);
    const std::string password = dialog.kind == "login" ? " pw" : "";
    ScriptedUi ui({dialog.kind + " " + kRefused + password, dialog.kind + " " + kTaken + password});
    EXPECT_EQ(dialog.ask(ui), kTakenBytes);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{dialog.refusal});
    EXPECT_EQ(ui.Journal().front().icon, "warning");
    EXPECT_EQ(ui.PendingAnswers(), 0u);
  }
}

TEST(DialogAnswersTest, AScriptedPasswordIsRefusedWithoutNamingItsLetter) {
  testing::CodePageScope cyrillic(1251);
  ScriptedUi ui({"login clerk p\u00E9", "cancel"});
  EXPECT_FALSE(ui.AskLogin({"Enter Network Password", "", "", ""}));
  EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"The text holds a character that the workstation's code "
                                                        "page (Windows-1251) cannot hold, in the password"});
}

// A form's Unicode field (a field list, cut by the component on characters) is taken as typed.
TEST(DialogAnswersTest, AUnicodeFormFieldIsTakenAsTyped) {
  testing::CodePageScope cyrillic(1251);
  const std::vector<FormField> fields = {{"Name", "", false}, {"FieldInfoList", "", false, {}, true}};
  ScriptedUi scripted({"form " + kTaken + "|NAME=\u00DE\u00F0"});
  EXPECT_EQ(scripted.EditForm("General", fields), (std::vector<std::string>{kTakenBytes, "NAME=\u00DE\u00F0"}));

  std::istringstream in(kTaken + "\nNAME=\u00DE\u00F0\n");
  std::ostringstream out;
  TerminalUi terminal(in, out, true);
  EXPECT_EQ(terminal.EditForm("General", fields), (std::vector<std::string>{kTakenBytes, "NAME=\u00DE\u00F0"}));
}

TEST(DialogAnswersTest, TheTerminalRefusesALetterTheCodePageLacksAndAsksAgain) {
  testing::CodePageScope cyrillic(1251);
  for (const DialogCase& dialog : Dialogs()) {
    SCOPED_TRACE(dialog.kind);
    const std::string password = dialog.kind == "login" ? "pw\n" : "";
    std::istringstream in(kRefused + "\n" + kTaken + "\n" + password);
    std::ostringstream out;
    TerminalUi ui(in, out, true);
    EXPECT_EQ(dialog.ask(ui), kTakenBytes);
    EXPECT_NE(out.str().find(dialog.refusal + "\n"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find('?' + std::string("ka")), std::string::npos);
  }
}

}  // namespace
}  // namespace lumbra
