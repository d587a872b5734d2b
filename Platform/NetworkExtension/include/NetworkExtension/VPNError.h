// The VPN error domain: how the tunnel system reports a configuration it cannot use or a tunnel it
// cannot run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Error.h"

namespace ne {

inline constexpr const char* kVPNErrorDomain = "NEVPNErrorDomain";

enum class VPNErrorCode : long {
  configurationInvalid = 1,
  configurationDisabled = 2,
  connectionFailed = 3,
  configurationStale = 4,
  configurationReadWriteFailed = 5,
  configurationUnknown = 6,
};

// An error of the VPN domain with `code` and `description` as its localized description.
fnd::Error vpnError(VPNErrorCode code, std::string description = {});

// The code of `error` when it belongs to the VPN domain and carries one of the codes above.
std::optional<VPNErrorCode> vpnErrorCode(const fnd::Error& error);

}  // namespace ne
