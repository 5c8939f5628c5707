#pragma once
// What an operator types into a dialog, as the component keeps it: the typed text (UTF-8, as
// every implementation receives it) converted to the workstation's code page exactly, or the
// plain refusal the dialog shows before it asks again. Never a "?" in a letter's place.
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

struct AnswerText {
  std::optional<std::string> text;  // Windows-1252; nullopt when refused
  std::string refusal;              // Windows-1252, for a message box: why it was refused
};

// `where` names what was typed into, for the refusal ("the user name", "the field Name"), and
// may be empty. A secret (a password) is refused without naming the character or its place.
AnswerText AnswerInCodePage(std::string_view utf8, std::string_view where, bool secret = false);

}  // namespace lumbra
