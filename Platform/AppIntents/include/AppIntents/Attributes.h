// Where and how intents and queries may run.
#pragma once

#include <Foundation/EnumNames.h>

namespace ai {

// The name table and the static_assert below both spell out these enumerators, so adding one means
// updating both.
enum class IntentMode { background, foreground, foregroundDynamic };
enum class AuthenticationPolicy { alwaysAllowed, requiresAuthentication, requiresLocalDeviceAuthentication };
enum class ExecutionTarget { main, widgetExtension };

// The raw names, as intent listings show them.
constexpr fnd::EnumNames<IntentMode, 3> enumNames(IntentMode) {
  return {{IntentMode::background, "background"},
          {IntentMode::foreground, "foreground"},
          {IntentMode::foregroundDynamic, "foregroundDynamic"}};
}
static_assert(fnd::enumNamesCover(IntentMode::background, IntentMode::foregroundDynamic));

// The unnamed parameter only selects the overload by enum type; its value is never read, so the
// whole table is returned whichever enumerator is passed.
constexpr fnd::EnumNames<AuthenticationPolicy, 3> enumNames(AuthenticationPolicy) {
  return {{AuthenticationPolicy::alwaysAllowed, "alwaysAllowed"},
          {AuthenticationPolicy::requiresAuthentication, "requiresAuthentication"},
          {AuthenticationPolicy::requiresLocalDeviceAuthentication, "requiresLocalDeviceAuthentication"}};
}
static_assert(fnd::enumNamesCover(AuthenticationPolicy::alwaysAllowed,
                                  AuthenticationPolicy::requiresLocalDeviceAuthentication));

// The 2 is the number of entries and has to change together with the list.
constexpr fnd::EnumNames<ExecutionTarget, 2> enumNames(ExecutionTarget) {
  return {{ExecutionTarget::main, "main"}, {ExecutionTarget::widgetExtension, "widgetExtension"}};
}
// The arguments are the first and last enumerators; one added after widgetExtension lies outside
// that range until this line names it.
static_assert(fnd::enumNamesCover(ExecutionTarget::main, ExecutionTarget::widgetExtension));

}  // namespace ai
