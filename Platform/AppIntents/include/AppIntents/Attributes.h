// Where and how intents and queries may run.
#pragma once

namespace ai {

enum class IntentMode { background, foreground, foregroundDynamic };
enum class AuthenticationPolicy { alwaysAllowed, requiresAuthentication, requiresLocalDeviceAuthentication };
enum class ExecutionTarget { main, widgetExtension };

}  // namespace ai
