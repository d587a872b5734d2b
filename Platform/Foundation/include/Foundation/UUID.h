// A 128-bit universally unique identifier.
//
// Random ones come from libuuid (version 4). Text is the 8-4-4-4-12 hexadecimal form, read in either
// case and always written upper-case. A plain value: copy freely, compare byte by byte.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // A fresh random identifier.
  UUID();
  explicit constexpr UUID(const Bytes& bytes) : bytes_(bytes) {}

  // Parses the 36-character hyphenated form in either case; anything else gives no value.
  static std::optional<UUID> fromString(std::string_view text);

  // The hyphenated form in upper case, for example "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string uuidString() const;
  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const UUID&, const UUID&) = default;
  friend auto operator<=>(const UUID&, const UUID&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace fnd
