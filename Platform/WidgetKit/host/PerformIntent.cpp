#include "PerformIntent.h"

#include "AppIntents/InApp.h"
#include "AppIntents/Values.h"
#include "CommandLine/CommandLine.h"
#include "Foundation/Error.h"
#include "Foundation/LocalizedString.h"
#include "UserNotifications/Notifications.h"

namespace wk::host {

// The intent runs in the app's process (started for the call when it is not running); what it said, or
// why it did not run, comes back as one sentence.
IntentOutcome performIntent(const ai::IntentCall& call) {
  try {
    const ai::IntentResult result = ai::performInApp(call);
    if (result.dialog) return {true, *result.dialog};
    if (result.value) return {true, result.value->display.title};
    return {true, "done"};
  } catch (const fnd::ErrorException& e) {
    return {false, cmd::describe(e.error())};
  } catch (const ai::InAppError& e) {
    return {false, e.what()};
  } catch (const ai::ParameterError& e) {
    return {false, e.what()};
  }
}

std::string failureSummary(const ClickedElement& clicked) {
  if (clicked.turnsOn && *clicked.turnsOn) {
    return fnd::localizedFormat("Could not turn on \u201C%@\u201D",
                                "A notification's title: a control's click failed; the control's title", {clicked.label});
  }
  if (clicked.turnsOn) {
    return fnd::localizedFormat("Could not turn off \u201C%@\u201D",
                                "A notification's title: a control's click failed; the control's title", {clicked.label});
  }
  if (clicked.label.empty()) {
    return fnd::localized("Could not complete the click", "A notification's title: a widget's click failed");
  }
  return fnd::localizedFormat("Could not complete \u201C%@\u201D",
                              "A notification's title: a widget's click failed; what was clicked, as a screen reader says it",
                              {clicked.label});
}

IntentOutcome performClickedIntent(const ai::IntentCall& call, const ClickedElement& clicked,
                                   const std::optional<std::string>& app) {
  IntentOutcome outcome = performIntent(call);
  if (!outcome.performed) {
    // The app's own name is the build's; its icon and desktop entry are named after its identifier.
    const un::Sender sender{.appName = WIDGET_HOST_APP_NAME, .icon = app.value_or(""),
                            .desktopEntry = app.value_or("")};
    un::post(sender, {.summary = failureSummary(clicked), .body = outcome.message});
  }
  return outcome;
}

}  // namespace wk::host
