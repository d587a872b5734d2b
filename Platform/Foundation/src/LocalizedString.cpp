#include "Foundation/LocalizedString.h"

namespace fnd {

std::string localized(std::string_view text, std::string_view /*comment*/) {
  return std::string(text);
}

std::string localizedKey(std::string_view /*key*/, std::string_view defaultValue, std::string_view /*comment*/) {
  return std::string(defaultValue);
}

}  // namespace fnd
