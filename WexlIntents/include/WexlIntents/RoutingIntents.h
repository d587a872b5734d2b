// The routing mode intents: pick any of the three modes (Shortcuts, Siri, the widgets' mode buttons),
// or set a mode switch on or off (the Control Center mode switch, where off means Rule).
//
// Both change the mode through one call of `WexlControl::setMode` and pass its failures on unchanged.
#pragma once

#include <optional>
#include <vector>

#include <AppIntents/Dependency.h>
#include <AppIntents/Intent.h>

#include "WexlIntents/WexlControl.h"
#include "WexlIntents/WexlMode.h"

namespace wexl {

class SetModeIntent : public ai::AnyIntent {
 public:
  SetModeIntent() = default;
  explicit SetModeIntent(WexlMode mode) : mode(mode) {}

  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // Sets the mode; the dialog says whether it is in use now or at the next start.
  ai::IntentResult perform() override;

  std::optional<WexlMode> mode;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class SetModeSwitchIntent : public ai::AnyIntent {
 public:
  SetModeSwitchIntent() = default;
  explicit SetModeSwitchIntent(ControlMode mode) : mode(mode) {}
  SetModeSwitchIntent(ControlMode mode, bool on) : mode(mode), value(on) {}

  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // The whole effect of the switch: on sends the switch's mode, off sends Rule.
  void apply(WexlControl& control) const;
  ai::IntentResult perform() override;

  std::optional<ControlMode> mode = ControlMode::global;
  std::optional<bool> value;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

}  // namespace wexl

template <>
struct ai::AppEnum<wexl::WexlMode> {
  static constexpr const char* typeName = "WexlMode";
  static TypeDisplayRepresentation typeDisplayRepresentation() { return wexl::wexlModeTypeDisplayRepresentation(); }
  static std::vector<wexl::WexlMode> allCases() {
    return {std::begin(wexl::kAllWexlModes), std::end(wexl::kAllWexlModes)};
  }
  static DisplayRepresentation caseDisplayRepresentation(wexl::WexlMode m) { return wexl::displayRepresentation(m); }
};

template <>
struct ai::AppEnum<wexl::ControlMode> {
  static constexpr const char* typeName = "ControlMode";
  static TypeDisplayRepresentation typeDisplayRepresentation() { return wexl::controlModeTypeDisplayRepresentation(); }
  static std::vector<wexl::ControlMode> allCases() {
    return {std::begin(wexl::kAllControlModes), std::end(wexl::kAllControlModes)};
  }
  static DisplayRepresentation caseDisplayRepresentation(wexl::ControlMode m) { return wexl::displayRepresentation(m); }
};
