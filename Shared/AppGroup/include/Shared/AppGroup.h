// The app group every piece of Wexl shares: its container holds the tunnel status file and the Taildrop
// outbox, its user defaults suite the published glances.
#pragma once

#include <string_view>

namespace wexl {

inline constexpr std::string_view kAppGroupID = "Q4T7M1XRBD.group.co.vek.wexl.shared";

}  // namespace wexl
