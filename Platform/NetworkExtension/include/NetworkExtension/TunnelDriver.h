// What the tunnel system asks of the operating system: make a tunnel device, give it settings, remove
// it. `TunnelDriver::system()` does it with the kernel; tests give a `TunnelHost` a driver of their own.
//
// The kernel's driver:
// - Devices are TUN interfaces from /dev/net/tun (IFF_TUN | IFF_NO_PI), named by the kernel after
//   "utun%d", their descriptor opened close-on-exec and kept by this process. After
//   `reserveDeviceDescriptor`, a device's descriptor takes the number reserved then (unless another
//   device has it, or it was opened lower), so it stays low however many descriptors the process holds
//   by the time the device is made; once the device's descriptor is closed the number is kept again.
// - Settings go over rtnetlink. The MTU (1500 when the settings name none) is set and the link brought
//   up first; then the interface addresses are made exactly those of the settings (IPv6 ones without
//   duplicate address detection; link-local addresses are left alone). Routes live in a routing table
//   of the tunnel's own, number 0x4E450000 + ifindex, consulted by a rule of priority 9000 for each
//   family (before the main table, after the local one): included routes point at the device, excluded
//   routes and the tunnel remote address (when it is an address) are "throw" routes there, so those
//   destinations fall through to the main table as if the tunnel were not there. A default route in
//   the settings therefore takes every destination the local table does not, without touching the main
//   table's own default route. Route gateways are not used: a TUN device has no next hop.
//   A device's first settings (`configured` still false) are only added: a new device has no addresses
//   but the kernel's link-local ones, its table and rules do not exist yet (their number comes from
//   the ifindex, which the kernel does not hand out twice) and resolved knows nothing of it, so there
//   is nothing to list, clean up or revert.
// - DNS goes to systemd-resolved over the system bus (SetLinkDNS, SetLinkDomains, SetLinkDefaultRoute)
//   when resolved runs in this network namespace; otherwise it is only recorded (`DNSState::recorded`).
//   Search domains and the domain name become search domains, match domains routing domains (also
//   searched unless `matchDomainsNoSearch`); without match domains the servers serve every name.
// - Clearing (no settings) removes addresses, routes, rules and DNS and restores the MTU; the link
//   stays up. Removing a device reverts its DNS, deletes its rules and table and deletes the link, so
//   it is gone even while another process (the app) holds a duplicate of its descriptor.
//
// Thread safety: a driver is called from one tunnel queue at a time but may serve several tunnels;
// the kernel's driver keeps no state between calls.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "Foundation/EnumNames.h"
#include "NetworkExtension/NEPacketTunnelProvider.h"
#include "NetworkExtension/NetworkSettings.h"

namespace ne {

// What became of the DNS part of the settings.
enum class DNSState {
  none,      // the settings had none (or there were no settings)
  applied,   // systemd-resolved took it for the tunnel's link
  recorded,  // no resolver service here: kept in the tunnel's status only
};
constexpr fnd::EnumNames<DNSState, 3> enumNames(DNSState) {
  return {{DNSState::none, "none"}, {DNSState::applied, "applied"}, {DNSState::recorded, "recorded"}};
}
static_assert(fnd::enumNamesCover(DNSState::none, DNSState::recorded));

class TunnelDriver {
 public:
  virtual ~TunnelDriver() = default;

  // The driver of the kernel; one shared instance.
  static std::shared_ptr<TunnelDriver> system();
  // Reserves the lowest free descriptor number (holding /dev/null, close-on-exec) for the kernel
  // driver's devices, as described above. Call it at start-up, before the process opens many
  // descriptors; once one is held, later calls do nothing. Throws std::system_error when /dev/null
  // cannot be opened.
  static void reserveDeviceDescriptor();

  // A new tunnel device; throws std::system_error (what() names the failed call) when none can be made.
  virtual TunnelDevice createDevice() = 0;
  // Makes the device's configuration that of `settings` (already validated), or clears it for none.
  // Throws std::system_error when the kernel or the resolver refuses a step; what is done stays done
  // (the tunnel applies the settings before once more to undo it).
  virtual DNSState apply(const TunnelDevice& device, const std::optional<PacketTunnelNetworkSettings>& settings) = 0;
  // Removes what `apply` set up and the device itself. Never throws; failures are ignored (the device
  // may already be gone). The descriptor is left to its owner.
  virtual void removeDevice(const TunnelDevice& device) noexcept = 0;
};

}  // namespace ne
