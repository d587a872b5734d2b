// The routing mode of the Wexl app (by the profile's rules, everything through one destination, or
// everything straight out) and the two modes a mode switch can stand for.
//
// `WexlMode` is its raw string in JSON. Titles and display representations are localized each time
// they are read. Plain values; thread safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <AppIntents/DisplayRepresentation.h>
#include <Foundation/JSON.h>

namespace wexl {

enum class WexlMode { rule, global, direct };

inline constexpr WexlMode kAllWexlModes[] = {WexlMode::rule, WexlMode::global, WexlMode::direct};

std::string_view rawValue(WexlMode mode);
std::optional<WexlMode> wexlModeFromRawValue(std::string_view raw);

// The mode's name as sentences use it: "Rule", "Global", "Direct" in English.
std::string title(WexlMode mode);
ai::TypeDisplayRepresentation wexlModeTypeDisplayRepresentation();
ai::DisplayRepresentation displayRepresentation(WexlMode mode);

// What a mode switch stands for; Rule has no case, it is what an off switch falls back to.
enum class ControlMode { global, direct };

inline constexpr ControlMode kAllControlModes[] = {ControlMode::global, ControlMode::direct};

std::string_view rawValue(ControlMode mode);
std::optional<ControlMode> controlModeFromRawValue(std::string_view raw);
// The routing mode the switch stands for.
WexlMode mode(ControlMode mode);
ai::TypeDisplayRepresentation controlModeTypeDisplayRepresentation();
ai::DisplayRepresentation displayRepresentation(ControlMode mode);

}  // namespace wexl

template <>
struct fnd::RawRepresentable<wexl::WexlMode> {
  static std::optional<wexl::WexlMode> fromRawValue(std::string_view raw) { return wexl::wexlModeFromRawValue(raw); }
  static std::string_view rawValue(wexl::WexlMode mode) { return wexl::rawValue(mode); }
};
