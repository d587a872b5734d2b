// The routing mode of the Wexl app (by the profile's rules, everything through one destination, or
// everything straight out) and the two modes a mode switch can stand for.
//
// `WexlMode` is its raw name in JSON. Titles and display representations are localized each time
// they are read. Plain values; thread safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <AppIntents/DisplayRepresentation.h>
#include <Foundation/EnumNames.h>

namespace wexl {

enum class WexlMode { rule, global, direct };

// The raw names, as JSON and intent parameters spell them.
constexpr fnd::EnumNames<WexlMode, 3> enumNames(WexlMode) {
  return {{WexlMode::rule, "rule"}, {WexlMode::global, "global"}, {WexlMode::direct, "direct"}};
}
static_assert(fnd::enumNamesCover(WexlMode::rule, WexlMode::direct));

inline constexpr WexlMode kAllWexlModes[] = {WexlMode::rule, WexlMode::global, WexlMode::direct};

// The mode's name as sentences use it: "Rule", "Global", "Direct" in English.
std::string title(WexlMode mode);
ai::TypeDisplayRepresentation wexlModeTypeDisplayRepresentation();
ai::DisplayRepresentation displayRepresentation(WexlMode mode);

// What a mode switch stands for; Rule has no case, it is what an off switch falls back to.
enum class ControlMode { global, direct };

constexpr fnd::EnumNames<ControlMode, 2> enumNames(ControlMode) {
  return {{ControlMode::global, "global"}, {ControlMode::direct, "direct"}};
}
static_assert(fnd::enumNamesCover(ControlMode::global, ControlMode::direct));

inline constexpr ControlMode kAllControlModes[] = {ControlMode::global, ControlMode::direct};

// The routing mode the switch stands for.
WexlMode mode(ControlMode mode);
ai::TypeDisplayRepresentation controlModeTypeDisplayRepresentation();
ai::DisplayRepresentation displayRepresentation(ControlMode mode);

}  // namespace wexl
