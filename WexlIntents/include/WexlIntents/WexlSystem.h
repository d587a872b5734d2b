// Fixed identifiers the app, the widget plug-in and the framework agree on: the app group, the kinds of
// the widgets and controls, and the deep links into the app.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <Foundation/EnumNames.h>
#include <Foundation/URL.h>

#include "Shared/AppGroup.h"

namespace wexl::WexlSystem {

// The app group whose container and user defaults suite hold the shared state.
inline constexpr std::string_view appGroupID = kAppGroupID;
// The app's own identifier: the name under which it declares how intents reach its process.
inline constexpr std::string_view appIdentifier = "co.vek.wexl";
inline constexpr std::string_view connectionWidget = "co.vek.wexl.widget.connection";
inline constexpr std::string_view connectionControl = "co.vek.wexl.control.connection";
inline constexpr std::string_view groupWidget = "co.vek.wexl.widget.group";
inline constexpr std::string_view modeControl = "co.vek.wexl.control.mode";
inline constexpr std::string_view exitControl = "co.vek.wexl.control.exit";

// A deep link into the app: "wexl://" followed by the raw value.
enum class Link { home, proxies, tailscale };

constexpr fnd::EnumNames<Link, 3> enumNames(Link) {
  return {{Link::home, "home"}, {Link::proxies, "proxies"}, {Link::tailscale, "tailscale"}};
}
static_assert(fnd::enumNamesCover(Link::home, Link::tailscale));

inline constexpr Link kAllLinks[] = {Link::home, Link::proxies, Link::tailscale};

fnd::URL url(Link link);

// The link a URL stands for: scheme exactly "wexl", a host that is one of the raw values, and no path
// beyond "/"; the query and the fragment are ignored. None for anything else.
std::optional<Link> link(const fnd::URL& url);

// "wexl://proxies", with a "group" query item when a group is given (an empty name included).
fnd::URL proxies(const std::optional<std::string>& group);

// The group a proxies link names: the value of its first "group" item, when present and not empty.
std::optional<std::string> group(const fnd::URL& url);

}  // namespace wexl::WexlSystem
