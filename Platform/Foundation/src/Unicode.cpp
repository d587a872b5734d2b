#include "Foundation/Unicode.h"

#include <simdjson.h>

namespace fnd {

bool isValidUTF8(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size());
}

}  // namespace fnd
