// Internet addresses and networks as text: the layer's one parser of them, which the settings'
// validation and the tunnel driver use, and so may programs that read addresses and networks from
// their users.
//
// An IPv4 address is dotted-quad text: four decimal numbers from 0 to 255, without leading zeros. An
// IPv6 address is RFC 4291 text: eight groups of up to four hexadecimal digits, "::" for a run of zero
// groups, an IPv4 address as the last 32 bits allowed; no zone index, no brackets. Nothing may come
// before or after the address, not even white space.
//
// A network is written "ADDRESS/LENGTH", or "ADDRESS" alone for the network of that one address. Its
// family is IPv6 when the text has a colon anywhere, IPv4 otherwise, and ADDRESS must be an address of
// that family; LENGTH is one to three decimal digits (no sign) from 0 to 32 for IPv4, to 128 for
// IPv6. The address is kept as written: bits beyond the prefix are not cleared (validation decides
// whether a route may have them).
//
// Thread safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ne {

using IPv4Bytes = std::array<std::uint8_t, 4>;
using IPv6Bytes = std::array<std::uint8_t, 16>;

// The address in `text`, in network byte order; none unless the whole text is one address.
std::optional<IPv4Bytes> parseIPv4(std::string_view text);
std::optional<IPv6Bytes> parseIPv6(std::string_view text);

// The usual text of an address: dotted quad; compressed IPv6 text (lower case, the longest run of two
// or more zero groups as "::").
std::string formatIPv4(const IPv4Bytes& address);
std::string formatIPv6(const IPv6Bytes& address);

// The prefix length of a contiguous IPv4 subnet mask ("255.255.255.0" is 24); none when the mask has a
// one after a zero.
std::optional<int> prefixLength(const IPv4Bytes& mask);
// The dotted IPv4 subnet mask of a prefix length from 0 to 32 ("255.255.255.0" for 24). Throws
// std::out_of_range for any other length.
std::string subnetMask(int prefixLength);

// Why a text is no network.
class IPNetworkError : public std::invalid_argument {
 public:
  enum class Reason {
    address,       // ADDRESS is not an address of the text's family (this includes empty text)
    prefixLength,  // what follows the slash is no length for that family
  };
  IPNetworkError(Reason reason, std::string_view text, std::string_view message);
  Reason reason() const { return reason_; }
  // The text that failed, as given.
  const std::string& text() const { return text_; }

 private:
  Reason reason_;
  std::string text_;
};

struct IPNetwork {
  enum class Family { ipv4, ipv6 };

  Family family = Family::ipv4;
  std::string address = {};  // as written
  int prefixLength = 32;

  // The network in `text` (see above). Throws IPNetworkError: for `Reason::address` its message is
  // "“TEXT” is not an IPv4 or IPv6 address", for `Reason::prefixLength` "“TEXT” has no prefix length
  // from 0 to 32" (or 128), with TEXT the whole text as given.
  static IPNetwork parse(std::string_view text);

  friend bool operator==(const IPNetwork&, const IPNetwork&) = default;
};

}  // namespace ne
