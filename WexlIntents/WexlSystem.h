// Fixed identifiers the pieces of Wexl share.
#pragma once

#include <string_view>

#include "Shared/AppGroup.h"

namespace wexl::WexlSystem {

// The app group whose container and user defaults suite hold the shared state.
inline constexpr std::string_view appGroupID = kAppGroupID;

}  // namespace wexl::WexlSystem
