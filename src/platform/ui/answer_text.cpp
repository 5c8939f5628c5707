#include "platform/ui/answer_text.h"

#include "platform/base/code_page.h"
#include "platform/base/text.h"

namespace lumbra {

AnswerText AnswerInCodePage(std::string_view utf8, std::string_view where, bool secret) {
  if (auto ansi = ExactAnsiFromUtf8(utf8)) return {std::move(*ansi), {}};
  // The refusal names the character by its code point: a message box holds component text only.
  std::string refusal = secret ? "The text holds a character that the workstation's code page (" +
                                     WorkstationCodePage().Name() + ") cannot hold"
                               : *WhyNotAnsi(utf8, LetterNaming::CodePoint);
  if (!where.empty()) refusal += ", in " + std::string(where);
  return {std::nullopt, std::move(refusal)};
}

}  // namespace lumbra
