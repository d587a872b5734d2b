#include "Foundation/UUID.h"

#include <uuid/uuid.h>

namespace fnd {

UUID::UUID() {
  uuid_generate_random(bytes_.data());
}

std::optional<UUID> UUID::fromString(std::string_view text) {
  // uuid_parse_range checks the length, the hyphen positions and every hex digit; it takes both cases.
  if (text.size() != 36) return std::nullopt;
  Bytes bytes{};
  if (uuid_parse_range(text.data(), text.data() + text.size(), bytes.data()) != 0) return std::nullopt;
  return UUID(bytes);
}

std::string UUID::uuidString() const {
  char text[37];
  uuid_unparse_upper(bytes_.data(), text);
  return std::string(text, 36);
}

}  // namespace fnd
