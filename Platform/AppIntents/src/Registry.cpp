#include "AppIntents/Registry.h"

#include <Foundation/StringComparison.h>

namespace ai {

std::vector<IntentInfo> IntentRegistry::all() const {
  std::vector<IntentInfo> infos;
  infos.reserve(types_.size());
  for (IntentInfo (*type)() : types_) infos.push_back(type());
  return infos;
}

std::optional<IntentInfo> IntentRegistry::find(std::string_view name) const {
  for (IntentInfo (*type)() : types_) {
    IntentInfo info = type();
    if (info.typeName == name) return info;
  }
  for (IntentInfo (*type)() : types_) {
    IntentInfo info = type();
    if (fnd::caseInsensitiveCompare(info.title, name) == 0) return info;
  }
  return std::nullopt;
}

}  // namespace ai
