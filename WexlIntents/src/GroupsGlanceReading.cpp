// Publishing the groups glance in the app group's shared defaults and reading it back.
#include <Foundation/UserDefaults.h>

#include "WexlIntents/GroupsGlance.h"
#include "WexlIntents/WexlSystem.h"

namespace wexl {

void GroupsGlance::publish(const fnd::UserDefaults& defaults) const {
  fnd::Data json;
  try {
    json = encodeGroupsGlance(*this);
  } catch (const fnd::EncodingError&) {
    return;
  }
  defaults.set(json, kDefaultsKey);
}

std::optional<GroupsGlance> GroupsGlance::published(const fnd::UserDefaults& defaults) {
  const std::optional<fnd::Data> data = defaults.data(kDefaultsKey);
  if (!data) return std::nullopt;
  try {
    return decodeGroupsGlance(fnd::stringView(*data));
  } catch (const std::exception&) {  // not decodable, or no memory
    return std::nullopt;
  }
}

std::optional<GroupsGlance> GroupsGlance::current() {
  const std::optional<fnd::UserDefaults> defaults = fnd::UserDefaults::suite(WexlSystem::appGroupID);
  if (!defaults) return std::nullopt;
  return published(*defaults);
}

}  // namespace wexl
