#include "PerformIntent.h"

namespace wk::host {

// The App Intents runtime that carries a call into the app's process is not part of this build yet:
// until it is, no intent can run, and the host says so instead of pretending it ran.
IntentOutcome performIntent(const ai::IntentCall& call) {
  return {false, "no app runtime is available to perform " + call.description()};
}

}  // namespace wk::host
