/*
 * Describes and runs two intents that set the routing mode through `wexl`. One takes a mode and
 * answers with a sentence; the other is a switch that takes a mode and an on/off value and answers
 * with an empty result. In both, typeInfo binds the parameters to members and supplies a factory,
 * and perform reads those members through ai::required.
 */
#include "WexlIntents/RoutingIntents.h"

#include "PublicIntent.h"

#include <Foundation/LocalizedString.h>

namespace wexl {

ai::IntentInfo SetModeIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SetModeIntent", .title = fnd::localized("Set Wexl Mode", "")};
  info.description = ai::IntentDescription{
      .text = fnd::localized("Switches Wexl to Rule, Global or Direct mode. Off, Wexl starts in it next time.", ""),
      .categoryName = fnd::localized("Routing", ""),
      .searchKeywords = {fnd::localized("rule", ""), fnd::localized("global", ""), fnd::localized("direct", "")},
  };
  asPublicIntent(info);
  info.parameterSummary = ai::ParameterSummary{fnd::localized("Switch Wexl to ${mode} mode", "")};
  info.parameters = {ai::parameter("mode", fnd::localized("Mode", ""), &SetModeIntent::mode)};
  info.make = [] { return std::make_unique<SetModeIntent>(); };
  return info;
}

ai::IntentResult SetModeIntent::perform() {
  const WexlMode requested = ai::required(mode, "Mode");
  // The phase after the change picks the wording: every phase other than on gets the "next time"
  // sentence.
  const ConnectionGlance after = wexl->setMode(requested);
  // The sentence names the mode asked for, not the glance's mode.
  const std::string sentence = after.phase == ConnectionGlance::Phase::on
                                   ? fnd::localizedFormat("Wexl is in %@ mode.", "", {title(requested)})
                                   : fnd::localizedFormat("Wexl starts in %@ mode next time.", "", {title(requested)});
  return ai::IntentResult{.dialog = sentence};
}

ai::IntentInfo SetModeSwitchIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SetModeSwitchIntent", .title = fnd::localized("Switch Wexl Mode", "")};
  info.isDiscoverable = false;
  asPublicIntent(info);
  info.parameters = {
      ai::parameter("mode", fnd::localized("Mode", ""), &SetModeSwitchIntent::mode, false,
                    std::optional(ControlMode::global)),
      ai::parameter("value", fnd::localized("On", ""), &SetModeSwitchIntent::value),
  };
  // The flag goes to the last parameter, so `value` must stay at the end of the list.
  info.parameters.back().isSetValue = true;
  info.make = [] { return std::make_unique<SetModeSwitchIntent>(); };
  return info;
}

void SetModeSwitchIntent::apply(WexlControl& control) const {
  const bool on = ai::required(value, "On");
  // Off selects rule mode whatever `mode` holds, and `mode` is then not read. With global chosen,
  // on gives global and off gives rule.
  control.setMode(on ? wexl::mode(ai::required(mode, "Mode")) : WexlMode::rule);
}

ai::IntentResult SetModeSwitchIntent::perform() {
  apply(*wexl);
  return {};
}

}  // namespace wexl
