// Where a clicked widget's or control's intent goes: the one place the host hands an intent on.
#pragma once

#include <optional>
#include <string>

#include "AppIntents/IntentCall.h"

namespace wk::host {

struct IntentOutcome {
  bool performed = false;
  std::string message;  // what the app said, or why the intent did not run
};

// Hands `call` to the app that performs it and waits for the outcome.
IntentOutcome performIntent(const ai::IntentCall& call);

// What a person clicked on a desktop surface, in the plug-in's words: a control by its title with the
// state the click asks for, a widget's element by its accessibility label.
struct ClickedElement {
  std::string label;
  std::optional<bool> turnsOn = std::nullopt;  // a control's click: the state it asks for
};

// The summary of the notification that tells of a failed click: "Could not turn on “Lamp”" for a
// control, "Could not complete “Connect”" for a widget's element; the plug-in's own labels, quoted as
// they are (they may be nouns or verbs, in any language), so that the host adds no words of an app.
std::string failureSummary(const ClickedElement& clicked);

// `performIntent` for a click on a desktop surface (the board, the host service): when the intent
// fails, a desktop notification tells the person (summary `failureSummary`, body the outcome's message,
// from the app `app` the plug-in belongs to). Nothing is shown for an intent that ran. Posting waits a
// moment at most and its own failure (no bus, no notification server) changes nothing.
IntentOutcome performClickedIntent(const ai::IntentCall& call, const ClickedElement& clicked,
                                   const std::optional<std::string>& app);

}  // namespace wk::host
