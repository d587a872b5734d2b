// How the session's errors and status cross the connection as XPC values.
#pragma once

#include <optional>

#include "NetworkExtension/TunnelHost.h"
#include "XPC/Value.h"

namespace ne::detail {

inline constexpr const char* kStartSelector = "startTunnelWithOptions:reply:";
inline constexpr const char* kStopSelector = "stopTunnelWithReply:";
inline constexpr const char* kStatusSelector = "statusWithReply:";

xpc::Value encodeError(const std::optional<fnd::Error>& error);
// None when `value` is none; an error otherwise (a malformed one reads as a connectionFailed error).
std::optional<fnd::Error> decodeError(const xpc::Value& value);

xpc::Value encodeStatus(const TunnelState& status);
// None when `value` is not a status.
std::optional<TunnelState> decodeStatus(const xpc::Value& value);

}  // namespace ne::detail
