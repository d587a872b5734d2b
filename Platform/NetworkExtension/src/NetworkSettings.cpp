#include "NetworkExtension/NetworkSettings.h"

#include <string>

#include "Addresses.h"

namespace ne {

namespace {

using detail::isDomainName;

std::string quoted(std::string_view text) {
  // Descriptions end up in logs and replies: keep them short and printable.
  std::string out = "\"";
  for (const char c : text.substr(0, 64)) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  if (text.size() > 64) out += "...";
  out += '"';
  return out;
}

std::string count(std::size_t n, const char* singular, const char* plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

// The checks of one settings value, stopping at the first problem.
class Checker {
 public:
  std::optional<std::string> problem;

  bool fail(std::string text) {
    if (!problem) problem = std::move(text);
    return false;
  }

  bool bound(std::size_t size, std::size_t limit, const std::string& what) {
    return size <= limit || fail(what + " hold more than " + std::to_string(limit) + " entries.");
  }

  bool ipv4Mask(const std::string& text, int minimum, int* prefix) {
    const auto mask = parseIPv4(text);
    if (!mask) return fail("IPv4 subnet mask " + quoted(text) + " does not parse.");
    const auto length = prefixLength(*mask);
    if (!length) return fail("IPv4 subnet mask " + quoted(text) + " is not contiguous.");
    if (*length < minimum) return fail("IPv4 subnet mask " + quoted(text) + " leaves no network part.");
    *prefix = *length;
    return true;
  }

  bool ipv4Route(const IPv4Route& route) {
    const auto destination = parseIPv4(route.destinationAddress);
    if (!destination) return fail("IPv4 route destination " + quoted(route.destinationAddress) + " does not parse.");
    int prefix = 0;
    if (!ipv4Mask(route.destinationSubnetMask, 0, &prefix)) return false;
    if (!detail::hasOnlyPrefixBits(*destination, prefix)) {
      return fail("IPv4 route " + route.destinationAddress + "/" + route.destinationSubnetMask +
                  " has bits outside its mask.");
    }
    if (route.gatewayAddress && !parseIPv4(*route.gatewayAddress)) {
      return fail("IPv4 route gateway " + quoted(*route.gatewayAddress) + " does not parse.");
    }
    return true;
  }

  bool ipv4(const IPv4Settings& s) {
    if (s.addresses.empty()) return fail("IPv4 settings have no address.");
    if (!bound(s.addresses.size(), kMaxInterfaceAddresses, "IPv4 addresses") ||
        !bound(s.includedRoutes.size(), kMaxRoutes, "IPv4 included routes") ||
        !bound(s.excludedRoutes.size(), kMaxRoutes, "IPv4 excluded routes")) {
      return false;
    }
    if (s.addresses.size() != s.subnetMasks.size()) {
      return fail("IPv4 settings have " + count(s.addresses.size(), "address", "addresses") + " but " +
                  count(s.subnetMasks.size(), "subnet mask", "subnet masks") + ".");
    }
    for (std::size_t i = 0; i < s.addresses.size(); ++i) {
      if (!parseIPv4(s.addresses[i])) return fail("IPv4 address " + quoted(s.addresses[i]) + " does not parse.");
      int prefix = 0;
      if (!ipv4Mask(s.subnetMasks[i], 1, &prefix)) return false;
    }
    for (const IPv4Route& route : s.includedRoutes) {
      if (!ipv4Route(route)) return false;
    }
    for (const IPv4Route& route : s.excludedRoutes) {
      if (!ipv4Route(route)) return false;
    }
    return true;
  }

  bool ipv6Prefix(int prefix, int minimum) {
    return (prefix >= minimum && prefix <= 128) ||
           fail("IPv6 prefix length " + std::to_string(prefix) + " is outside " + std::to_string(minimum) + "...128.");
  }

  bool ipv6Route(const IPv6Route& route) {
    const auto destination = parseIPv6(route.destinationAddress);
    if (!destination) return fail("IPv6 route destination " + quoted(route.destinationAddress) + " does not parse.");
    if (!ipv6Prefix(route.destinationNetworkPrefixLength, 0)) return false;
    if (!detail::hasOnlyPrefixBits(*destination, route.destinationNetworkPrefixLength)) {
      return fail("IPv6 route " + route.destinationAddress + "/" +
                  std::to_string(route.destinationNetworkPrefixLength) + " has bits outside its prefix.");
    }
    if (route.gatewayAddress && !parseIPv6(*route.gatewayAddress)) {
      return fail("IPv6 route gateway " + quoted(*route.gatewayAddress) + " does not parse.");
    }
    return true;
  }

  bool ipv6(const IPv6Settings& s) {
    if (s.addresses.empty()) return fail("IPv6 settings have no address.");
    if (!bound(s.addresses.size(), kMaxInterfaceAddresses, "IPv6 addresses") ||
        !bound(s.includedRoutes.size(), kMaxRoutes, "IPv6 included routes") ||
        !bound(s.excludedRoutes.size(), kMaxRoutes, "IPv6 excluded routes")) {
      return false;
    }
    if (s.addresses.size() != s.networkPrefixLengths.size()) {
      return fail("IPv6 settings have " + count(s.addresses.size(), "address", "addresses") + " but " +
                  count(s.networkPrefixLengths.size(), "prefix length", "prefix lengths") + ".");
    }
    for (std::size_t i = 0; i < s.addresses.size(); ++i) {
      if (!parseIPv6(s.addresses[i])) return fail("IPv6 address " + quoted(s.addresses[i]) + " does not parse.");
      if (!ipv6Prefix(s.networkPrefixLengths[i], 1)) return false;
    }
    for (const IPv6Route& route : s.includedRoutes) {
      if (!ipv6Route(route)) return false;
    }
    for (const IPv6Route& route : s.excludedRoutes) {
      if (!ipv6Route(route)) return false;
    }
    return true;
  }

  bool domain(const std::string& name) {
    return isDomainName(name) || fail("Domain " + quoted(name) + " is not a DNS name.");
  }

  bool dns(const DNSSettings& s) {
    if (s.servers.empty()) return fail("DNS settings have no server.");
    if (!bound(s.servers.size(), kMaxDNSServers, "DNS servers") ||
        !bound(s.searchDomains.size(), kMaxDomains, "DNS search domains") ||
        !bound(s.matchDomains.size(), kMaxDomains, "DNS match domains")) {
      return false;
    }
    for (const std::string& server : s.servers) {
      if (!parseIPv4(server) && !parseIPv6(server)) return fail("DNS server " + quoted(server) + " is not an address.");
    }
    for (const std::string& name : s.searchDomains) {
      if (!domain(name)) return false;
    }
    if (s.domainName && !domain(*s.domainName)) return false;
    for (const std::string& name : s.matchDomains) {
      if (!name.empty() && !domain(name)) return false;  // the empty name matches everything
    }
    return true;
  }

  bool remote(const std::string& address) {
    if (address.empty()) return fail("The tunnel remote address is missing.");
    if (parseIPv4(address) || parseIPv6(address) || isDomainName(address)) return true;
    return fail("The tunnel remote address " + quoted(address) + " is neither an address nor a host name.");
  }

  bool mtu(int value, bool withIPv6) {
    const int minimum = withIPv6 ? kMinimumIPv6MTU : kMinimumMTU;
    if (value >= minimum && value <= kMaximumMTU) return true;
    return fail("The MTU " + std::to_string(value) + " is outside " + std::to_string(minimum) + "..." +
                std::to_string(kMaximumMTU) + (withIPv6 ? " (IPv6 needs at least 1280)." : "."));
  }
};

}  // namespace

std::optional<fnd::Error> validate(const PacketTunnelNetworkSettings& settings) {
  Checker check;
  if (check.remote(settings.tunnelRemoteAddress) && (!settings.ipv4Settings || check.ipv4(*settings.ipv4Settings)) &&
      (!settings.ipv6Settings || check.ipv6(*settings.ipv6Settings)) &&
      (!settings.dnsSettings || check.dns(*settings.dnsSettings)) &&
      (!settings.mtu || check.mtu(*settings.mtu, settings.ipv6Settings.has_value()))) {
    return std::nullopt;
  }
  return vpnError(VPNErrorCode::configurationInvalid, *check.problem);
}

}  // namespace ne
