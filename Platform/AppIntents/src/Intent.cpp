#include "AppIntents/Intent.h"

#include <algorithm>
#include <cctype>

namespace ai {

const ParameterInfo* IntentInfo::parameter(std::string_view name) const {
  for (const ParameterInfo& p : parameters) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

bool ValueTraits<bool>::fromText(std::string_view text, const AnyIntent*) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "true" || lower == "yes" || lower == "on" || lower == "1") return true;
  if (lower == "false" || lower == "no" || lower == "off" || lower == "0") return false;
  throw ParameterError("\u201C" + std::string(text) + "\u201D is not a Boolean; use true or false.");
}

}  // namespace ai
