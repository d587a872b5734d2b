// An intent value as it leaves the view that holds it: its type name and its parameters as text, the form
// in which a widget's button carries an intent, a host shows it and the runtime hands it to the process
// that performs it (which fills a fresh intent of that type from the texts, as `IntentRunner::run` does).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "AppIntents/Intent.h"
#include "UI/Action.h"

namespace ai {

struct IntentCall {
  std::string type;  // the intent's type name, "SetConnectionIntent"
  // (parameter name, value as text) in declaration order; a list gives one pair per element.
  std::vector<std::pair<std::string, std::string>> parameters;

  // "SetConnectionIntent(value: true)".
  std::string description() const;
  friend bool operator==(const IntentCall&, const IntentCall&) = default;
};

// The call that stands for `intent`: every parameter that has a value.
IntentCall callOf(const AnyIntent& intent);

// A button's or toggle's action that runs `intent` when clicked.
ui::Action intentAction(const AnyIntent& intent);

// The intent an action carries, nullptr when it carries none (a URL, another payload).
const IntentCall* intentCallOf(const ui::Action& action);

}  // namespace ai
