// What every public intent and query of the framework declares alike.
#pragma once

#include <set>

#include <AppIntents/Intent.h>
#include <AppIntents/QueryRegistry.h>

namespace wexl {

// A public intent runs in the background, in the app, and only on an unlocked device.
inline void asPublicIntent(ai::IntentInfo& info) {
  info.supportedModes = {ai::IntentMode::background};
  info.authenticationPolicy = ai::AuthenticationPolicy::requiresAuthentication;
  info.allowedExecutionTargets = std::set{ai::ExecutionTarget::main};
}

// Every entity query of the framework is declared as the public intents are: it runs in the background,
// in the app, and only on an unlocked device.
inline ai::QueryAttributes publicQueryAttributes() {
  return ai::QueryAttributes{.supportedModes = {ai::IntentMode::background},
                             .authenticationPolicy = ai::AuthenticationPolicy::requiresAuthentication,
                             .allowedExecutionTargets = std::set{ai::ExecutionTarget::main}};
}

}  // namespace wexl
