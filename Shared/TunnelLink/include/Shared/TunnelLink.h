// What the tunnel extension and the Wexl app agree on for the tunnel's link: the service the extension
// publishes, who may talk to it, and the interface it exports.
#pragma once

#include <string_view>

#include <XPC/Interface.h>
#include <XPC/Value.h>

namespace wexl::TunnelLink {

// The service the extension listens on; the app group's name prefixes it.
inline constexpr std::string_view serviceName = "Q4T7M1XRBD.group.co.vek.wexl.shared.tunnel";
// The system's session of the extension, through which the app starts and stops the tunnel.
inline constexpr std::string_view sessionServiceName = "co.vek.wexl.PacketTunnel.session";
// Only the Wexl app, signed by its team, may connect to either.
inline constexpr std::string_view appRequirement =
    "anchor apple generic and certificate leaf[subject.OU] = \"Q4T7M1XRBD\" and identifier \"co.vek.wexl\"";

// The selectors of the interface, in declaration order.
inline constexpr std::string_view claim = "claim:reply:";
inline constexpr std::string_view descriptor = "descriptorWithReply:";
inline constexpr std::string_view apply = "apply:reply:";

// The start options the provider reads.
inline constexpr std::string_view settingsOption = "settings";
inline constexpr std::string_view ownerOption = "owner";

// `TunnelLinkProtocol`: claim with a start token (granted or not), the tunnel's descriptor (or none), and
// archived settings to apply (none on success, otherwise a message).
inline xpc::Interface protocol() {
  using xpc::ValueKind;
  xpc::Interface interface("TunnelLinkProtocol");
  interface.method(std::string(claim), {ValueKind::uuid}, std::vector{ValueKind::boolean});
  interface.method(std::string(descriptor), {}, std::vector{ValueKind::optionalFileHandle});
  interface.method(std::string(apply), {ValueKind::bytes}, std::vector{ValueKind::optionalString});
  return interface;
}

}  // namespace wexl::TunnelLink
