/*
 * Tallies each broker check's answers in a table indexed by the enum's value, denied in column 0
 * and allowed in column 1, and renders all totals as one log line.
 */
#include "CheckCounters.h"

namespace mosquitto_plenar {

void CheckCounters::Count(BrokerCheck check, bool allowed) { ++counts_[Index(check)][allowed ? 1 : 0]; }

std::string CheckCounters::Text() const {
  static const BrokerCheck kOrder[kChecks] = {BrokerCheck::kConnect, BrokerCheck::kPublish,
                                              BrokerCheck::kSubscribe, BrokerCheck::kUnsubscribe,
                                              BrokerCheck::kDeliver};
  std::string text;
  for (const BrokerCheck check : kOrder) {
    if (!text.empty()) text += ", ";
    // ActionOf names a delivery "subscribe", so this marker keeps its entry apart from the
    // subscribe one, as in "subscribe (delivery) 4/0".
    text += std::string(ActionOf(check)) + (check == BrokerCheck::kDeliver ? " (delivery) " : " ") +
            std::to_string(Allowed(check)) + "/" + std::to_string(Denied(check));
  }
  return text + " (allowed/denied)";
}

}  // namespace mosquitto_plenar
