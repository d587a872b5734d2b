/*
 * Defines five intents that act on the wexl control and return an empty result, without a dialog.
 * typeInfo() describes an intent, its parameters and how to make one; perform() carries it out
 * with the values filled in. Three of them copy their parameters into the intent of the same name
 * without "InApp" and call its apply(), so both share one set of rules, while the mode and exit
 * node intents call the control directly. asInAppIntent() gives all five the same visibility, run
 * modes and authentication.
 */
#include "WexlIntents/InAppIntents.h"

#include <Foundation/LocalizedString.h>

#include "WexlIntents/ConnectionIntents.h"

namespace wexl {

// Changes only these four fields, so a caller may set the name, title and parameters before or
// after it.
void asInAppIntent(ai::IntentInfo& info) {
  info.isDiscoverable = false;
  info.supportedModes = {ai::IntentMode::background, ai::IntentMode::foregroundDynamic};
  info.authenticationPolicy = ai::AuthenticationPolicy::requiresAuthentication;
  info.allowedExecutionTargets = std::nullopt;
}

ai::IntentInfo SetConnectionInAppIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SetConnectionInAppIntent", .title = fnd::localized("Set Wexl Connection", "")};
  asInAppIntent(info);
  info.parameters = {
      ai::parameter("value", fnd::localized("Connected", ""), &SetConnectionInAppIntent::value),
      ai::parameter("statusKnown", fnd::localized("Status Is Known", ""), &SetConnectionInAppIntent::statusKnown, false,
                    std::optional(true)),
  };
  // Marks the parameter that carries the new on or off state. It goes by position, so "value" has
  // to stay first in the list.
  info.parameters.front().isSetValue = true;
  info.make = [] { return std::make_unique<SetConnectionInAppIntent>(); };
  return info;
}

// The control is handed to apply() as an argument, so the twin needs no control of its own.
ai::IntentResult SetConnectionInAppIntent::perform() {
  SetConnectionIntent twin;
  twin.value = value;
  twin.statusKnown = statusKnown;
  twin.apply(*wexl);
  return {};
}

ai::IntentInfo SetModeSwitchInAppIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SetModeSwitchInAppIntent", .title = fnd::localized("Switch Wexl Mode", "")};
  asInAppIntent(info);
  info.parameters = {
      ai::parameter("mode", fnd::localized("Mode", ""), &SetModeSwitchInAppIntent::mode, false,
                    std::optional(ControlMode::global)),
      ai::parameter("value", fnd::localized("On", ""), &SetModeSwitchInAppIntent::value),
  };
  // Here "value" comes last, hence back() where the connection intent uses front().
  info.parameters.back().isSetValue = true;
  info.make = [] { return std::make_unique<SetModeSwitchInAppIntent>(); };
  return info;
}

ai::IntentResult SetModeSwitchInAppIntent::perform() {
  SetModeSwitchIntent twin;
  twin.mode = mode;
  twin.value = value;
  twin.apply(*wexl);
  return {};
}

ai::IntentInfo SetModeInAppIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SetModeInAppIntent", .title = fnd::localized("Set Wexl Mode", "")};
  asInAppIntent(info);
  info.parameters = {ai::parameter("mode", fnd::localized("Mode", ""), &SetModeInAppIntent::mode)};
  info.make = [] { return std::make_unique<SetModeInAppIntent>(); };
  return info;
}

// The mode is passed through ai::required under the same title that typeInfo() gives the
// parameter, so the two should change together.
ai::IntentResult SetModeInAppIntent::perform() {
  wexl->setMode(ai::required(mode, fnd::localized("Mode", "")));
  return {};
}

ai::IntentInfo SetExitNodeInAppIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SetExitNodeInAppIntent", .title = fnd::localized("Set Exit Node", "")};
  asInAppIntent(info);
  info.parameters = {ai::parameter("value", fnd::localized("On", ""), &SetExitNodeInAppIntent::value)};
  info.parameters.front().isSetValue = true;
  info.make = [] { return std::make_unique<SetExitNodeInAppIntent>(); };
  return info;
}

ai::IntentResult SetExitNodeInAppIntent::perform() {
  wexl->setExitNode(ai::required(value, fnd::localized("On", "")));
  return {};
}

ai::IntentInfo SelectProxyInAppIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SelectProxyInAppIntent", .title = fnd::localized("Choose Wexl Proxy", "")};
  asInAppIntent(info);
  // The group comes first, so that the proxy is offered from the group chosen.
  info.parameters = {
      ai::parameter("group", fnd::localized("Group", ""), &SelectProxyInAppIntent::group),
      ai::parameter("proxy", fnd::localized("Proxy", ""), &SelectProxyInAppIntent::proxy),
  };
  info.make = [] { return std::make_unique<SelectProxyInAppIntent>(); };
  return info;
}

// Going through apply() keeps its check that the proxy belongs to the chosen group; calling
// selectProxy() directly would skip it.
ai::IntentResult SelectProxyInAppIntent::perform() {
  SelectProxyIntent twin;
  twin.group = group;
  twin.proxy = proxy;
  twin.apply(*wexl);
  return {};
}

}  // namespace wexl
