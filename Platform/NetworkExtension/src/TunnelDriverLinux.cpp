// The kernel's tunnel driver: TUN devices, rtnetlink and systemd-resolved.
#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <system_error>

#include <Foundation/Error.h>

#include "Addresses.h"
#include "DeviceSlot.h"
#include "NetworkExtension/TunnelDriver.h"
#include "ResolvedDNS.h"
#include "RouteNetlink.h"

namespace ne {

namespace {

using detail::Prefix;
using detail::RouteNetlink;
using detail::TableRoute;

constexpr std::uint32_t kTableBase = 0x4E450000;
constexpr std::uint32_t kRulePriority = 9000;
constexpr std::uint32_t kDefaultMTU = 1500;
constexpr int kFamilies[] = {AF_INET, AF_INET6};

std::uint32_t tableOf(const TunnelDevice& device) {
  return kTableBase + device.ifindex;
}

Prefix prefixOf(const IPv4Bytes& bytes, int length) {
  return {.family = AF_INET, .bytes = {bytes.begin(), bytes.end()}, .length = length};
}
Prefix prefixOf(const IPv6Bytes& bytes, int length) {
  return {.family = AF_INET6, .bytes = {bytes.begin(), bytes.end()}, .length = length};
}

std::optional<Prefix> ipv4Prefix(const std::string& address, const std::string& mask) {
  const auto bytes = parseIPv4(address);
  const auto maskBytes = parseIPv4(mask);
  if (!bytes || !maskBytes) return std::nullopt;
  const auto length = prefixLength(*maskBytes);
  if (!length) return std::nullopt;
  return prefixOf(*bytes, *length);
}

std::optional<Prefix> ipv6Prefix(const std::string& address, int length) {
  const auto bytes = parseIPv6(address);
  if (!bytes) return std::nullopt;
  return prefixOf(*bytes, length);
}

// The interface addresses the settings name.
std::vector<Prefix> wantedAddresses(const PacketTunnelNetworkSettings& settings) {
  std::vector<Prefix> wanted;
  if (const auto& v4 = settings.ipv4Settings) {
    for (std::size_t i = 0; i < v4->addresses.size() && i < v4->subnetMasks.size(); ++i) {
      if (auto prefix = ipv4Prefix(v4->addresses[i], v4->subnetMasks[i])) wanted.push_back(std::move(*prefix));
    }
  }
  if (const auto& v6 = settings.ipv6Settings) {
    for (std::size_t i = 0; i < v6->addresses.size() && i < v6->networkPrefixLengths.size(); ++i) {
      if (auto prefix = ipv6Prefix(v6->addresses[i], v6->networkPrefixLengths[i])) wanted.push_back(std::move(*prefix));
    }
  }
  return wanted;
}

// The tunnel table's routes of one family: destination → type. Excluded routes win over included ones
// with the same destination; the tunnel server itself is always excluded.
std::map<Prefix, unsigned char> wantedRoutes(const PacketTunnelNetworkSettings& settings, int family) {
  std::map<Prefix, unsigned char> routes;
  if (family == AF_INET && settings.ipv4Settings) {
    for (const IPv4Route& r : settings.ipv4Settings->includedRoutes) {
      if (auto p = ipv4Prefix(r.destinationAddress, r.destinationSubnetMask)) routes[*p] = RTN_UNICAST;
    }
    for (const IPv4Route& r : settings.ipv4Settings->excludedRoutes) {
      if (auto p = ipv4Prefix(r.destinationAddress, r.destinationSubnetMask)) routes[*p] = RTN_THROW;
    }
    if (const auto server = parseIPv4(settings.tunnelRemoteAddress)) routes[prefixOf(*server, 32)] = RTN_THROW;
  }
  if (family == AF_INET6 && settings.ipv6Settings) {
    for (const IPv6Route& r : settings.ipv6Settings->includedRoutes) {
      if (auto p = ipv6Prefix(r.destinationAddress, r.destinationNetworkPrefixLength)) routes[*p] = RTN_UNICAST;
    }
    for (const IPv6Route& r : settings.ipv6Settings->excludedRoutes) {
      if (auto p = ipv6Prefix(r.destinationAddress, r.destinationNetworkPrefixLength)) routes[*p] = RTN_THROW;
    }
    if (const auto server = parseIPv6(settings.tunnelRemoteAddress)) routes[prefixOf(*server, 128)] = RTN_THROW;
  }
  return routes;
}

bool familyActive(const PacketTunnelNetworkSettings& settings, int family) {
  return family == AF_INET ? settings.ipv4Settings.has_value() : settings.ipv6Settings.has_value();
}

// Makes the interface's addresses exactly `wanted`, leaving IPv6 link-local ones alone. Stale addresses
// go first: deleting an IPv4 primary address also deletes the secondaries of its subnet, so a new
// address of the same subnet added before would be lost with it.
// A device that was never configured has only the kernel's own link-local addresses: nothing to list.
void syncAddresses(RouteNetlink& netlink, const TunnelDevice& device, const std::vector<Prefix>& wanted) {
  if (!device.configured) {
    for (const Prefix& address : wanted) netlink.addAddress(device.ifindex, address);
    return;
  }
  for (const detail::InterfaceAddress& present : netlink.addresses(device.ifindex)) {
    if (present.prefix.family == AF_INET6 && present.scope == RT_SCOPE_LINK) continue;
    bool keep = false;
    for (const Prefix& address : wanted) keep = keep || address == present.prefix;
    if (!keep) netlink.deleteAddress(device.ifindex, present.prefix);
  }
  for (const Prefix& address : wanted) netlink.addAddress(device.ifindex, address);
}

// Makes the tunnel table of `family` hold exactly `wanted`, adding before removing so that no
// destination is left without its route meanwhile.
void syncRoutes(RouteNetlink& netlink, const TunnelDevice& device, int family,
                const std::map<Prefix, unsigned char>& wanted) {
  const std::uint32_t table = tableOf(device);
  for (const auto& [destination, type] : wanted) {
    netlink.addRoute(table, {.destination = destination, .type = type}, device.ifindex);
  }
  // The table is the device's own (its number comes from the ifindex, which the kernel does not hand
  // out twice): before the first settings it held nothing to remove.
  if (!device.configured) return;
  for (const TableRoute& present : netlink.routes(family, table)) {
    const auto it = wanted.find(present.destination);
    if (it == wanted.end() || it->second != present.type) netlink.deleteRoute(table, present);
  }
}

// Removes the tunnel's rule and table of `family`. Best effort: used on the way out.
void dropRouting(RouteNetlink& netlink, const TunnelDevice& device, int family) noexcept {
  try {
    netlink.deleteRule(family, kRulePriority, tableOf(device));
  } catch (const std::system_error&) {
  }
  try {
    for (const TableRoute& route : netlink.routes(family, tableOf(device))) netlink.deleteRoute(tableOf(device), route);
  } catch (const std::system_error&) {
  }
}

class KernelTunnelDriver final : public TunnelDriver {
 public:
  TunnelDevice createDevice() override {
    fnd::FileDescriptor descriptor(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (!descriptor.valid()) fnd::throwErrno("open /dev/net/tun");
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, "utun%d", IFNAMSIZ - 1);
    if (::ioctl(descriptor.get(), TUNSETIFF, &request) < 0) fnd::throwErrno("ioctl TUNSETIFF");
    request.ifr_name[IFNAMSIZ - 1] = '\0';
    const std::string name = request.ifr_name;
    const unsigned ifindex = ::if_nametoindex(name.c_str());
    if (ifindex == 0) fnd::throwErrno("if_nametoindex");
    return TunnelDevice{
        .name = name, .ifindex = ifindex, .descriptor = detail::DeviceSlot::shared().adopt(std::move(descriptor))};
  }

  DNSState apply(const TunnelDevice& device, const std::optional<PacketTunnelNetworkSettings>& settings) override {
    RouteNetlink netlink;
    if (!settings) {
      clear(netlink, device);
      return DNSState::none;
    }
    netlink.setLink(device.ifindex, settings->mtu ? static_cast<std::uint32_t>(*settings->mtu) : kDefaultMTU, true);
    syncAddresses(netlink, device, wantedAddresses(*settings));
    for (const int family : kFamilies) {
      if (familyActive(*settings, family)) {
        netlink.addRule(family, kRulePriority, tableOf(device));
        syncRoutes(netlink, device, family, wantedRoutes(*settings, family));
      } else if (device.configured) {
        dropRouting(netlink, device, family);
      }
    }
    // Nothing was ever given to the resolver for a new device: without DNS there is nobody to ask.
    if (!settings->dnsSettings && !device.configured) return DNSState::none;
    const bool resolved = detail::resolvedRuns();
    if (!settings->dnsSettings) {
      if (resolved) detail::revertLinkDNS(device.ifindex);
      return DNSState::none;
    }
    if (!resolved) return DNSState::recorded;
    detail::setLinkDNS(device.ifindex, *settings->dnsSettings);
    return DNSState::applied;
  }

  void removeDevice(const TunnelDevice& device) noexcept override {
    try {
      if (detail::resolvedRuns()) detail::revertLinkDNS(device.ifindex);
    } catch (const std::system_error&) {
    }
    try {
      RouteNetlink netlink;
      for (const int family : kFamilies) dropRouting(netlink, device, family);
      netlink.deleteLink(device.ifindex);
    } catch (const std::system_error&) {
      // Without rtnetlink the link goes when its last descriptor closes.
    }
  }

 private:
  static void clear(RouteNetlink& netlink, const TunnelDevice& device) {
    for (const int family : kFamilies) dropRouting(netlink, device, family);
    syncAddresses(netlink, device, {});
    netlink.setLink(device.ifindex, kDefaultMTU, true);
    if (detail::resolvedRuns()) detail::revertLinkDNS(device.ifindex);
  }
};

}  // namespace

void TunnelDriver::reserveDeviceDescriptor() {
  detail::DeviceSlot::shared().reserve();
}

std::shared_ptr<TunnelDriver> TunnelDriver::system() {
  static const std::shared_ptr<TunnelDriver> driver = std::make_shared<KernelTunnelDriver>();
  return driver;
}

}  // namespace ne
