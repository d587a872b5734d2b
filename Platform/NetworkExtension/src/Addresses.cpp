#include "Addresses.h"

#include <arpa/inet.h>

#include <cstring>

namespace ne::detail {

namespace {

// inet_pton wants a terminated string; addresses are short, anything longer is not one.
constexpr std::size_t kMaxAddressText = 64;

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

bool isLabelByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<IPv4Bytes> parseIPv4(std::string_view text) {
  return parse<4>(AF_INET, text);
}

std::optional<IPv6Bytes> parseIPv6(std::string_view text) {
  return parse<16>(AF_INET6, text);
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

bool isDomainName(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  std::size_t label = 0;
  for (const char c : text) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!isLabelByte(c) || ++label > 63) return false;
  }
  return label != 0;
}

}  // namespace ne::detail
