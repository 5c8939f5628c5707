// How a print-server job tells the operator and the page what became of the card.
#include "platform/base/text.h"
#include "printserver/job_steps.h"

namespace lumbra {

void JobContext::ReportOnce(const std::string& text) const {
  if (properties.shown_failures.insert(text).second) Message(text);
}

void JobContext::NotPrinted(std::string reason, std::string details) const {
  properties.print_status = 0;
  properties.outcome.kind = RecordOutcome::Kind::NotPrinted;
  properties.outcome.reason = std::move(reason);
  properties.outcome.details = std::move(details);
}

ServerWords ServerWords::From(const std::string& description) {
  const std::size_t line_break = description.find('\n');
  if (line_break == std::string::npos) return {description, {}};
  return {description.substr(0, line_break), description.substr(line_break + 1)};
}

std::string ServerWords::ForMessage() const {
  return details.empty() ? text : text + ".\n\nDetails: " + details;
}

ServerWords WordsOf(const ComError& failure) {
  // An object that was never created has nothing of its own to say.
  if (failure.Description().empty() || failure.Code() == E_POINTER) return {FailureStandardText(failure), {}};
  return ServerWords::From(AnsiFromUtf8(failure.Description()));
}

}  // namespace lumbra
