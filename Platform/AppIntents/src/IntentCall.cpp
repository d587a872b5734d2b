#include "AppIntents/IntentCall.h"

namespace ai {

std::string IntentCall::description() const {
  std::string text = type + "(";
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) text += ", ";
    text += parameters[i].first + ": " + parameters[i].second;
  }
  return text + ")";
}

IntentCall callOf(const AnyIntent& intent) {
  const IntentInfo info = intent.info();
  IntentCall call{.type = info.typeName, .parameters = {}};
  for (const ParameterInfo& p : info.parameters) {
    if (!p.valueTexts) continue;
    for (std::string& text : p.valueTexts(intent)) call.parameters.emplace_back(p.name, std::move(text));
  }
  return call;
}

ui::Action intentAction(const AnyIntent& intent) {
  IntentCall call = callOf(intent);
  std::string description = call.description();
  return ui::Action::of(std::move(call), std::move(description));
}

const IntentCall* intentCallOf(const ui::Action& action) { return action.payload<IntentCall>(); }

}  // namespace ai
