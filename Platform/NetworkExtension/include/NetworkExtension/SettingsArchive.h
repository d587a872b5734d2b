// Keyed secure archiving of tunnel network settings: how settings cross from the app to the tunnel
// provider as bytes.
//
// An archive is one JSON object in UTF-8:
//
//   {"archiver":"ne.keyed","version":1,
//    "root":{"class":"NEPacketTunnelNetworkSettings","tunnelRemoteAddress":"192.0.2.1",
//            "IPv4Settings":{"class":"NEIPv4Settings","addresses":[...],"subnetMasks":[...],
//                            "includedRoutes":[{"class":"NEIPv4Route","destinationAddress":...,
//                                               "destinationSubnetMask":...,"gatewayAddress":...}],
//                            "excludedRoutes":[...]},
//            "IPv6Settings":{"class":"NEIPv6Settings","addresses":[...],"networkPrefixLengths":[...],
//                            "includedRoutes":[{"class":"NEIPv6Route","destinationAddress":...,
//                                               "destinationNetworkPrefixLength":64}],"excludedRoutes":[]},
//            "DNSSettings":{"class":"NEDNSSettings","servers":[...],"searchDomains":[...],
//                           "domainName":...,"matchDomains":[...],"matchDomainsNoSearch":false},
//            "MTU":1400}}
//
// Every object names its class, and the class must be the one its place calls for. Optional members
// (IPv4Settings, IPv6Settings, DNSSettings, MTU, gatewayAddress, domainName) are absent when they have
// no value; every other member is required. Decoding is strict: a key that is not listed, a repeated
// key, null, a value of the wrong JSON type, a number that is not a whole number, a string beyond 253
// bytes, a list beyond its bound (`NetworkSettings.h`), an archive beyond `kMaxArchiveSize` bytes or a
// version other than 1 refuses the whole archive, and so does a value that does not validate.
//
// Thread safety: both functions are pure; call them from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "NetworkExtension/NetworkSettings.h"

namespace ne {

// Room for the largest valid settings (every list at its bound, every text at its longest).
inline constexpr std::size_t kMaxArchiveSize = 1024 * 1024;
inline constexpr std::uint64_t kArchiveVersion = 1;

// The archive of `settings`. Any value is archived, valid or not (an invalid one will not unarchive).
// Throws std::invalid_argument when a string is not valid UTF-8, std::length_error when the archive
// would exceed kMaxArchiveSize.
std::vector<std::uint8_t> archive(const PacketTunnelNetworkSettings& settings);

// The settings in `bytes` when they are a well-formed archive whose root object is of class
// `expectedTopLevelClass` and whose value validates; otherwise none. Never throws.
std::optional<PacketTunnelNetworkSettings> unarchive(
    std::span<const std::uint8_t> bytes, std::string_view expectedTopLevelClass = "NEPacketTunnelNetworkSettings");

}  // namespace ne
