// The published summary of the proxy groups of the profile in use: each group's name, the proxy it
// goes through now and its proxies, trimmed to a fixed budget of members.
//
// The Wexl app builds it with the trimming constructor and publishes it under "groups-glance" in the
// app group's user defaults; the proxy group widget reads it, picks the group to show, cuts the members
// to its rows and turns a row into the entities that picking a proxy takes. Plain values; the readers
// never fail loudly (no glance instead).
//
// This header is the value, its trimming, windows and entities, and its stored JSON form (defined in
// GroupsGlance.cpp). Publishing and reading the shared defaults are declared on the type, so that they
// keep its spelling (`GroupsGlance::current()`), and defined apart in GroupsGlanceReading.cpp. Nothing
// here reads or judges the time.
//
// Thread safety: plain values; `preview()` is built once, on first use, from any thread; the readers
// may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Foundation/JSON.h>

#include "WexlIntents/Entities.h"
#include "WexlIntents/WexlMode.h"

namespace fnd {
class UserDefaults;
}  // namespace fnd

namespace wexl {

struct GroupsGlance {
  static constexpr std::string_view kDefaultsKey = "groups-glance";
  // The member budget of a glance the trimming constructor builds; no kept group gets fewer than 16.
  static constexpr std::size_t maxMembers = 2000;
  static constexpr std::size_t kMaxGroups = maxMembers / 16;

  struct Member {
    std::string name;   // as in the profile, "🇯🇵 Tokyo" or "DIRECT"
    std::string title;  // as shown, "Tokyo"

    // The proxy entity of this member in the group `group`.
    ProxyEntity entity(std::string_view group) const;
    friend bool operator==(const Member&, const Member&) = default;
  };

  struct Group {
    std::string name;
    std::optional<std::string> picked = std::nullopt;         // name of the member the group goes through
    std::vector<Member> members = {};                         // possibly a trimmed window of them
    std::optional<std::uint64_t> memberCount = std::nullopt;  // the full count, when trimmed

    // How many members the group has in full.
    std::uint64_t total() const { return memberCount.value_or(members.size()); }
    // The members to draw in `rows` rows; `line` asks for a row of its own for an extra line when the
    // group fills the rows exactly.
    std::vector<Member> window(int rows, bool line) const;
    // The group as the entity that picking a proxy takes.
    ProxyGroupEntity entity() const;
    friend bool operator==(const Group&, const Group&) = default;
  };

  std::vector<Group> groups;
  std::optional<std::string> featured;

  GroupsGlance() = default;
  // Keeps at most 125 groups (the featured one among them) and trims each kept group to its share of
  // the member budget, a window around the picked member.
  GroupsGlance(const std::vector<Group>& groups, std::optional<std::string> featured);

  friend bool operator==(const GroupsGlance&, const GroupsGlance&) = default;

  // --- Shared state (GroupsGlanceReading.cpp) ---

  // Stores this glance under "groups-glance"; when it cannot be encoded the previous value stays.
  void publish(const fnd::UserDefaults& defaults) const;
  // The glance stored under "groups-glance", as stored; none when there is none or it does not decode.
  static std::optional<GroupsGlance> published(const fnd::UserDefaults& defaults);
  // The glance of the app group's shared defaults; none without a container.
  static std::optional<GroupsGlance> current();

  // The sample for widget galleries; built on first use, then kept.
  static const GroupsGlance& preview();

  // The group a widget shows when set to `name` (or to none): that group, else the featured one, else
  // the first; none without groups.
  std::optional<Group> group(const std::optional<std::string>& name) const;
  // A note for the widget when groups do not route traffic in `mode`.
  static std::optional<std::string> unused(WexlMode mode);
};

fnd::Data encodeGroupsGlance(const GroupsGlance& glance);
GroupsGlance decodeGroupsGlance(std::string_view json);

}  // namespace wexl

template <>
struct fnd::Codable<wexl::GroupsGlance::Member> {
  static wexl::GroupsGlance::Member decode(const KeyedDecodingContainer&);
  static void encode(const wexl::GroupsGlance::Member&, KeyedEncodingContainer&);
};
template <>
struct fnd::Codable<wexl::GroupsGlance::Group> {
  static wexl::GroupsGlance::Group decode(const KeyedDecodingContainer&);
  static void encode(const wexl::GroupsGlance::Group&, KeyedEncodingContainer&);
};
template <>
struct fnd::Codable<wexl::GroupsGlance> {
  static wexl::GroupsGlance decode(const KeyedDecodingContainer&);
  static void encode(const wexl::GroupsGlance&, KeyedEncodingContainer&);
};
