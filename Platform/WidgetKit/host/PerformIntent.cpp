#include "PerformIntent.h"

#include "AppIntents/InApp.h"
#include "AppIntents/Values.h"
#include "CommandLine/CommandLine.h"
#include "Foundation/Error.h"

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

}  // namespace wk::host
