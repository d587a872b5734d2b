#include "NetworkExtension/VPNError.h"

#include <utility>

namespace ne {

fnd::Error vpnError(VPNErrorCode code, std::string description) {
  return fnd::Error{
      .domain = kVPNErrorDomain, .code = static_cast<long>(code), .localizedDescription = std::move(description)};
}

std::optional<VPNErrorCode> vpnErrorCode(const fnd::Error& error) {
  if (error.domain != kVPNErrorDomain) return std::nullopt;
  if (error.code < static_cast<long>(VPNErrorCode::configurationInvalid) ||
      error.code > static_cast<long>(VPNErrorCode::configurationUnknown)) {
    return std::nullopt;
  }
  return static_cast<VPNErrorCode>(error.code);
}

}  // namespace ne
