// Address text to bytes, masks to prefix lengths: what validation and the driver share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ne::detail {

using IPv4Bytes = std::array<std::uint8_t, 4>;
using IPv6Bytes = std::array<std::uint8_t, 16>;

// Dotted-quad text (no leading zeros, nothing else) as bytes in network order.
std::optional<IPv4Bytes> parseIPv4(std::string_view text);
// RFC 4291 text, with an embedded IPv4 tail allowed; no zone index.
std::optional<IPv6Bytes> parseIPv6(std::string_view text);

// The prefix length of a contiguous mask; none when the mask has a one after a zero.
std::optional<int> prefixLength(const IPv4Bytes& mask);

// True when `address` has no bit set beyond its first `prefix` bits.
template <std::size_t N>
bool hasOnlyPrefixBits(const std::array<std::uint8_t, N>& address, int prefix) {
  for (std::size_t i = 0; i < N; ++i) {
    const int bitsHere = prefix - static_cast<int>(i) * 8;
    const std::uint8_t keep = bitsHere >= 8   ? 0xFF
                              : bitsHere <= 0 ? 0x00
                                              : static_cast<std::uint8_t>(0xFF << (8 - bitsHere));
    if ((address[i] & ~keep) != 0) return false;
  }
  return true;
}

std::string formatIPv4(const IPv4Bytes& address);
std::string formatIPv6(const IPv6Bytes& address);

// A DNS name: labels of letters, digits, hyphens and underscores of 1 to 63 bytes, joined by dots, at
// most 253 bytes, one trailing dot allowed.
bool isDomainName(std::string_view text);

}  // namespace ne::detail
