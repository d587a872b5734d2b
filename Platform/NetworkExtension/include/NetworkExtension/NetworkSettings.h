// The network settings of a packet tunnel: the addresses of its interface, the routes into (and around)
// it, its DNS resolvers and its MTU.
//
// Plain values, copied freely and compared member by member. Addresses are text as IPNetwork.h reads
// them (dotted quads for IPv4, RFC 4291 text for IPv6), kept as given; `validate` tells whether a value can be
// applied to a tunnel device, and `NEPacketTunnelProvider::setTunnelNetworkSettings` refuses one that
// cannot. The limits below hold for a valid value and for every archive that decodes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "NetworkExtension/VPNError.h"

namespace ne {

// Bounds of a valid value.
inline constexpr std::size_t kMaxInterfaceAddresses = 64;  // per address family
inline constexpr std::size_t kMaxRoutes = 1024;            // per list (included, excluded) and family
inline constexpr std::size_t kMaxDNSServers = 16;
inline constexpr std::size_t kMaxDomains = 64;  // per list (search, match)
inline constexpr std::size_t kMaxNameLength = 253;
inline constexpr int kMinimumMTU = 576;
inline constexpr int kMinimumIPv6MTU = 1280;
inline constexpr int kMaximumMTU = 65535;

// A destination network reached through the tunnel (or, in an excluded list, kept out of it).
struct IPv4Route {
  std::string destinationAddress = {};
  std::string destinationSubnetMask = {};
  // Kept for completeness; a tunnel device has no link-layer next hop, so routes go to the device.
  std::optional<std::string> gatewayAddress = {};

  // 0.0.0.0 with mask 0.0.0.0: every IPv4 destination.
  static IPv4Route defaultRoute() { return {.destinationAddress = "0.0.0.0", .destinationSubnetMask = "0.0.0.0"}; }
  friend bool operator==(const IPv4Route&, const IPv4Route&) = default;
};

struct IPv4Settings {
  // The interface's addresses, each with the subnet mask at the same position.
  std::vector<std::string> addresses = {};
  std::vector<std::string> subnetMasks = {};
  std::vector<IPv4Route> includedRoutes = {};
  std::vector<IPv4Route> excludedRoutes = {};
  friend bool operator==(const IPv4Settings&, const IPv4Settings&) = default;
};

struct IPv6Route {
  std::string destinationAddress = {};
  int destinationNetworkPrefixLength = 0;
  std::optional<std::string> gatewayAddress = {};  // as for IPv4Route

  // :: with prefix length 0: every IPv6 destination.
  static IPv6Route defaultRoute() { return {.destinationAddress = "::", .destinationNetworkPrefixLength = 0}; }
  friend bool operator==(const IPv6Route&, const IPv6Route&) = default;
};

struct IPv6Settings {
  // The interface's addresses, each with the prefix length at the same position.
  std::vector<std::string> addresses = {};
  std::vector<int> networkPrefixLengths = {};
  std::vector<IPv6Route> includedRoutes = {};
  std::vector<IPv6Route> excludedRoutes = {};
  friend bool operator==(const IPv6Settings&, const IPv6Settings&) = default;
};

struct DNSSettings {
  std::vector<std::string> servers = {};  // IPv4 or IPv6 addresses; at least one
  std::vector<std::string> searchDomains = {};
  std::optional<std::string> domainName = {};  // searched like a search domain
  // Names resolved by these servers; none means every name. The empty name also means every name.
  std::vector<std::string> matchDomains = {};
  // When false, match domains are searched as well.
  bool matchDomainsNoSearch = false;
  friend bool operator==(const DNSSettings&, const DNSSettings&) = default;
};

struct PacketTunnelNetworkSettings {
  // The tunnel server: an IPv4 or IPv6 address or a host name. An address is kept out of the tunnel.
  std::string tunnelRemoteAddress = {};
  std::optional<IPv4Settings> ipv4Settings = {};
  std::optional<IPv6Settings> ipv6Settings = {};
  std::optional<DNSSettings> dnsSettings = {};
  std::optional<int> mtu = {};  // none: the device's default (1500)
  friend bool operator==(const PacketTunnelNetworkSettings&, const PacketTunnelNetworkSettings&) = default;
};

// None when `settings` can be applied; otherwise a `configurationInvalid` error of the VPN domain whose
// description names the first problem found: an address that does not parse, a subnet mask that is not
// contiguous, a prefix length out of range, a route destination with bits outside its mask, lists of
// addresses and masks (or prefix lengths) of different lengths, an MTU outside 576...65535 (1280...65535
// with IPv6 settings), DNS settings without servers, a malformed domain, or a list beyond its bound.
std::optional<fnd::Error> validate(const PacketTunnelNetworkSettings& settings);

}  // namespace ne
