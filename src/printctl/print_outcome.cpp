#include "printctl/print_outcome.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/base/text.h"

namespace lumbra {
namespace {

using Kind = RecordOutcome::Kind;

// Most pressing first: the summary is the first of these any card has.
constexpr Kind kPressing[] = {Kind::MayStillPrint, Kind::NotPrinted, Kind::Submitted,
                              Kind::Printed,       Kind::Reported,   Kind::Declined};

const char* NameOf(Kind kind) {
  switch (kind) {
    case Kind::Printed: return "printed";
    case Kind::NotPrinted: return "not printed";
    case Kind::MayStillPrint: return "may still print";
    case Kind::Submitted: return "submitted";
    case Kind::Declined: return "declined";
    case Kind::Reported: return "reported";
  }
  return "not printed";
}

}  // namespace

std::string PrintOutcomeText(const std::vector<CardOutcome>& cards) {
  nlohmann::json list = nlohmann::json::array();
  for (const CardOutcome& card : cards) {
    list.push_back({{"record", card.record},
                    {"outcome", NameOf(card.outcome.kind)},
                    {"job", card.outcome.job},
                    {"reason", Utf8FromAnsi(card.outcome.reason)},
                    {"details", Utf8FromAnsi(card.outcome.details)}});
  }
  std::string summary;
  for (const Kind kind : kPressing) {
    if (std::any_of(cards.begin(), cards.end(), [kind](const CardOutcome& card) { return card.outcome.kind == kind; })) {
      summary = NameOf(kind);
      break;
    }
  }
  return nlohmann::json{{"outcome", summary}, {"cards", list}}.dump(-1, ' ', false,
                                                                     nlohmann::json::error_handler_t::replace);
}

}  // namespace lumbra
