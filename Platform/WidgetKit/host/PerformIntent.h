// Where a clicked widget's or control's intent goes: the one place the host hands an intent on.
#pragma once

#include <string>

#include "AppIntents/IntentCall.h"

namespace wk::host {

struct IntentOutcome {
  bool performed = false;
  std::string message;  // what the app said, or why the intent did not run
};

// Hands `call` to the app that performs it and waits for the outcome.
IntentOutcome performIntent(const ai::IntentCall& call);

}  // namespace wk::host
