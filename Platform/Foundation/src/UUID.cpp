#include "Foundation/UUID.h"

#include <uuid/uuid.h>

namespace fnd {

UUID::UUID() {
  uuid_generate_random(bytes_.data());
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Parsed here rather than by libuuid, whose parser costs as much as decoding a whole status record.
std::optional<UUID> UUID::fromString(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  Bytes bytes{};
  std::size_t at = 0;
  for (std::uint8_t& byte : bytes) {
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    const int high = hexValue(text[at]);
    const int low = hexValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    byte = static_cast<std::uint8_t>(high << 4 | low);
    at += 2;
  }
  return UUID(bytes);
}

std::string UUID::uuidString() const {
  char text[37];
  uuid_unparse_upper(bytes_.data(), text);
  return std::string(text, 36);
}

}  // namespace fnd
