#include "NetworkExtension/IPNetwork.h"

#include <arpa/inet.h>

#include <cstring>

namespace ne {

namespace {

// inet_pton wants a terminated string; addresses are short, anything longer is not one.
constexpr std::size_t kMaxAddressText = 64;
// The most digits a prefix length may have.
constexpr std::size_t kMaxLengthDigits = 3;

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parse(int family, std::string_view text) {
  if (text.empty() || text.size() >= kMaxAddressText || text.find('\0') != std::string_view::npos) return std::nullopt;
  char buffer[kMaxAddressText];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  std::array<std::uint8_t, N> bytes{};
  if (inet_pton(family, buffer, bytes.data()) != 1) return std::nullopt;
  return bytes;
}

std::string quoted(std::string_view text) {
  return "\u201C" + std::string(text) + "\u201D";
}

}  // namespace

std::optional<IPv4Bytes> parseIPv4(std::string_view text) {
  return parse<4>(AF_INET, text);
}

std::optional<IPv6Bytes> parseIPv6(std::string_view text) {
  return parse<16>(AF_INET6, text);
}

std::string formatIPv4(const IPv4Bytes& address) {
  char buffer[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, address.data(), buffer, sizeof buffer);
  return buffer;
}

std::string formatIPv6(const IPv6Bytes& address) {
  char buffer[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, address.data(), buffer, sizeof buffer);
  return buffer;
}

std::optional<int> prefixLength(const IPv4Bytes& mask) {
  const std::uint32_t value = (std::uint32_t{mask[0]} << 24) | (std::uint32_t{mask[1]} << 16) |
                              (std::uint32_t{mask[2]} << 8) | std::uint32_t{mask[3]};
  const std::uint32_t hostBits = ~value;
  // Contiguous exactly when the host part is a run of ones at the bottom: one below a power of two.
  if ((hostBits & (hostBits + 1)) != 0) return std::nullopt;
  int prefix = 0;
  for (std::uint32_t v = value; v != 0; v <<= 1) ++prefix;
  return prefix;
}

std::string subnetMask(int prefixLength) {
  if (prefixLength < 0 || prefixLength > 32) {
    throw std::out_of_range("ne: an IPv4 prefix length is 0 to 32, not " + std::to_string(prefixLength));
  }
  const std::uint32_t bits = prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength);
  return formatIPv4({static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                     static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
}

IPNetworkError::IPNetworkError(Reason reason, std::string_view text, std::string_view message)
    : std::invalid_argument(std::string(message)), reason_(reason), text_(text) {}

IPNetwork IPNetwork::parse(std::string_view text) {
  const bool v6 = text.find(':') != std::string_view::npos;
  const std::size_t slash = text.find('/');
  const std::string_view address = text.substr(0, slash);
  if (v6 ? !parseIPv6(address) : !parseIPv4(address)) {
    throw IPNetworkError(IPNetworkError::Reason::address, text, quoted(text) + " is not an IPv4 or IPv6 address");
  }
  const int longest = v6 ? 128 : 32;
  IPNetwork network{
      .family = v6 ? Family::ipv6 : Family::ipv4, .address = std::string(address), .prefixLength = longest};
  if (slash == std::string_view::npos) return network;  // one address
  const std::string_view digits = text.substr(slash + 1);
  const bool wellFormed = !digits.empty() && digits.size() <= kMaxLengthDigits &&
                          digits.find_first_not_of("0123456789") == std::string_view::npos;
  int length = 0;
  if (wellFormed) {
    for (const char c : digits) length = length * 10 + (c - '0');
  }
  if (!wellFormed || length > longest) {
    throw IPNetworkError(IPNetworkError::Reason::prefixLength, text,
                         quoted(text) + " has no prefix length from 0 to " + std::to_string(longest));
  }
  network.prefixLength = length;
  return network;
}

}  // namespace ne
