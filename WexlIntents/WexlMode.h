// The routing mode of the Wexl app: by the profile's rules, everything through one destination, or
// everything straight out. In JSON it is its raw string.
#pragma once

#include <optional>
#include <string_view>

#include <Foundation/JSON.h>

namespace wexl {

enum class WexlMode { rule, global, direct };

inline constexpr WexlMode kAllWexlModes[] = {WexlMode::rule, WexlMode::global, WexlMode::direct};

std::string_view rawValue(WexlMode mode);
std::optional<WexlMode> wexlModeFromRawValue(std::string_view raw);

}  // namespace wexl

template <>
struct fnd::RawRepresentable<wexl::WexlMode> {
  static std::optional<wexl::WexlMode> fromRawValue(std::string_view raw) { return wexl::wexlModeFromRawValue(raw); }
  static std::string_view rawValue(wexl::WexlMode mode) { return wexl::rawValue(mode); }
};
