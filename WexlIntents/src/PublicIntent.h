// What every public intent and query of the framework declares alike.
#pragma once

#include <set>

#include <AppIntents/Intent.h>

namespace wexl {

// A public intent runs in the background, in the app, and only on an unlocked device.
inline void asPublicIntent(ai::IntentInfo& info) {
  info.supportedModes = {ai::IntentMode::background};
  info.authenticationPolicy = ai::AuthenticationPolicy::requiresAuthentication;
  info.allowedExecutionTargets = std::set{ai::ExecutionTarget::main};
}

}  // namespace wexl
