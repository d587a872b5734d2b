/*
 * Holds a size-limited copy of the proxy groups, picks the members that fit a number of rows, and
 * converts the whole to and from JSON. The constructor does the trimming: it limits the groups,
 * then the members of each, keeping the picked member in view and noting the full count. window()
 * later cuts the kept members down further for display, through the same windowAround() helper.
 * Decoding bypasses the trimming constructor, so a stored glance comes back with the counts it was
 * saved with.
 */
#include "WexlIntents/GroupsGlance.h"

#include <algorithm>

#include <Foundation/LocalizedString.h>


namespace wexl {

namespace {

using Member = GroupsGlance::Member;
using Group = GroupsGlance::Group;

// Position of the first member named `picked`; 0 when there is none.
std::size_t pickedIndex(const Group& g) {
  if (!g.picked) return 0;
  for (std::size_t i = 0; i < g.members.size(); ++i) {
    if (g.members[i].name == *g.picked) return i;
  }
  return 0;
}

// The `count` members from the picked one less half the count on, kept inside the list.
std::vector<Member> windowAround(const Group& g, std::size_t count) {
  const std::size_t n = g.members.size();
  count = std::min(count, n);
  const std::size_t half = count / 2;
  const std::size_t i = pickedIndex(g);
  // Comparing before subtracting keeps the unsigned value from wrapping when the pick is near the
  // front.
  std::size_t start = i > half ? i - half : 0;
  // Shifts the window back when it would run past the end. With 10 members, a count of 4 and the
  // pick at 9, half is 2 and start is 7, cut to 6, giving members 6 to 9. An empty group gives 0
  // throughout.
  start = std::min(start, n - count);
  return std::vector<Member>(g.members.begin() + static_cast<std::ptrdiff_t>(start),
                             g.members.begin() + static_cast<std::ptrdiff_t>(start + count));
}

}  // namespace

ProxyEntity Member::entity(std::string_view group) const {
  return ProxyEntity(std::string(group), name, title);
}

// When the group has more members than rows, or exactly as many and `line` is set, gives one
// member fewer than rows, around the pick, so one row stays free. With a total of 6, 4 rows give 3
// members; 6 rows give 5 with `line` and 6 without. The comparison uses total() because a trimmed
// list can hold fewer members than the group has.
std::vector<Member> Group::window(int rows, bool line) const {
  const std::uint64_t t = total();
  const std::size_t n = members.size();
  if (rows >= 2) {
    // Converted only once rows is known to be at least 2; a negative number would become a huge
    // unsigned one.
    const auto r = static_cast<std::uint64_t>(rows);
    if (r < t || (line && r == t))
      return windowAround(*this, std::min<std::size_t>(n, static_cast<std::size_t>(rows - 1)));
  }
  if (rows < 1) return {};
  return std::vector<Member>(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                                    n, static_cast<std::size_t>(rows))));
}

// The picked title stays empty when the pick is not among the members held here.
ProxyGroupEntity Group::entity() const {
  std::optional<std::string> pickedTitle;
  if (picked) {
    for (const Member& m : members) {
      if (m.name == *picked) {
        pickedTitle = m.title;
        break;
      }
    }
  }
  std::vector<ProxyEntity> entities;
  entities.reserve(members.size());
  for (const Member& m : members) entities.push_back(m.entity(name));
  return ProxyGroupEntity(name, pickedTitle, std::move(entities));
}

GroupsGlance::GroupsGlance(const std::vector<Group>& all, std::optional<std::string> featuredName)
    : featured(std::move(featuredName)) {
  groups.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), kMaxGroups)));
  const auto named = [this](const Group& g) { return featured && g.name == *featured; };
  if (featured && !groups.empty() && std::none_of(groups.begin(), groups.end(), named)) {
    // A featured group beyond the limit takes the place of the last one kept, so the limit still
    // holds. If no group has that name the list stays as it is, and group() falls back to the
    // first.
    if (auto it = std::find_if(all.begin(), all.end(), named); it != all.end()) groups.back() = *it;
  }
  // Also guards the division by the number of groups below.
  if (groups.empty()) return;
  // Shares the member limit evenly, rounding down: if it were 100, three groups would get 33 each.
  const std::size_t budget = groups.size() == 1 ? maxMembers : maxMembers / groups.size();
  for (Group& g : groups) {
    const std::size_t n = g.members.size();
    if (n <= budget) continue;
    std::vector<Member> kept = windowAround(g, budget);
    // Must run with n taken before the members are replaced. A count already present is kept, so
    // trimming a trimmed group again does not lose its real size.
    g.memberCount = g.memberCount.value_or(n);
    g.members = std::move(kept);
  }
}

fnd::Data encodeGroupsGlance(const GroupsGlance& glance) {
  return fnd::JSONEncoder().encode(glance);
}

GroupsGlance decodeGroupsGlance(std::string_view json) {
  return fnd::JSONDecoder().decode<GroupsGlance>(json);
}

const GroupsGlance& GroupsGlance::preview() {
  // Built once, on the first call, so the localized title inside keeps the language of that
  // moment.
  static const GroupsGlance glance(
      {Group{.name = "Proxy",
             .picked = "\U0001F1EF\U0001F1F5 Tokyo",
             .members = {{"\U0001F1EF\U0001F1F5 Tokyo", "Tokyo"},
                         {"\U0001F1ED\U0001F1F0 Hong Kong", "Hong Kong"},
                         {"\U0001F1F8\U0001F1EC Singapore", "Singapore"},
                         {"\U0001F1FA\U0001F1F8 Los Angeles", "Los Angeles"},
                         {"\U0001F1E9\U0001F1EA Frankfurt", "Frankfurt"},
                         {"DIRECT", fnd::localized("Direct", "Policy: connect directly, no proxy")}}}},
      std::string("Proxy"));
  return glance;
}

// Tries the name asked for, then the featured group, then the first. A name that no longer exists
// therefore still gives a group, and nullopt comes back only when there are none.
std::optional<Group> GroupsGlance::group(const std::optional<std::string>& name) const {
  const auto first = [this](const std::string& wanted) -> const Group* {
    for (const Group& g : groups) {
      if (g.name == wanted) return &g;
    }
    return nullptr;
  };
  if (const std::optional<std::string>& key = name ? name : featured) {
    if (const Group* g = first(*key)) return *g;
  }
  if (featured) {
    if (const Group* g = first(*featured)) return *g;
  }
  if (groups.empty()) return std::nullopt;
  return groups.front();
}

std::optional<std::string> GroupsGlance::unused(WexlMode mode) {
  switch (mode) {
    case WexlMode::rule: return std::nullopt;
    case WexlMode::global:
      return fnd::localized("Not used in Global mode",
                            "A proxy group's picks while Wexl is in Global mode: kept for Rule mode");
    case WexlMode::direct: return fnd::localized("Not used in Direct mode", "");
  }
  // Reached only by a value outside the enumerators.
  return std::nullopt;
}

}  // namespace wexl

using wexl::GroupsGlance;

GroupsGlance::Member fnd::Codable<GroupsGlance::Member>::decode(const KeyedDecodingContainer& c) {
  return {c.decode<std::string>("name"), c.decode<std::string>("title")};
}
void fnd::Codable<GroupsGlance::Member>::encode(const GroupsGlance::Member& m, KeyedEncodingContainer& c) {
  c.encode("name", m.name);
  c.encode("title", m.title);
}

// The keys must match those in encode(). The pick and the count are read as optional because
// encode() writes them only when they are set.
GroupsGlance::Group fnd::Codable<GroupsGlance::Group>::decode(const KeyedDecodingContainer& c) {
  return GroupsGlance::Group{.name = c.decode<std::string>("name"),
                             .picked = c.decodeIfPresent<std::string>("picked"),
                             .members = c.decode<std::vector<GroupsGlance::Member>>("members"),
                             .memberCount = c.decodeIfPresent<std::uint64_t>("memberCount")};
}
void fnd::Codable<GroupsGlance::Group>::encode(const GroupsGlance::Group& g, KeyedEncodingContainer& c) {
  c.encode("name", g.name);
  c.encodeIfPresent("picked", g.picked);
  c.encode("members", g.members);
  c.encodeIfPresent("memberCount", g.memberCount);
}

// Decoding keeps the glance as stored: no second trimming.
GroupsGlance fnd::Codable<GroupsGlance>::decode(const KeyedDecodingContainer& c) {
  GroupsGlance glance;
  glance.groups = c.decode<std::vector<GroupsGlance::Group>>("groups");
  glance.featured = c.decodeIfPresent<std::string>("featured");
  return glance;
}
void fnd::Codable<GroupsGlance>::encode(const GroupsGlance& g, KeyedEncodingContainer& c) {
  c.encode("groups", g.groups);
  c.encodeIfPresent("featured", g.featured);
}
