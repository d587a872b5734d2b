// What validation and the driver share beside the address parser of IPNetwork.h: prefix bits of an
// address, and DNS names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "NetworkExtension/IPNetwork.h"

namespace ne::detail {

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

// A DNS name: labels of letters, digits, hyphens and underscores of 1 to 63 bytes, joined by dots, at
// most 253 bytes, one trailing dot allowed.
bool isDomainName(std::string_view text);

}  // namespace ne::detail
