/*
 * Checks how a snapshot of proxy groups is cut to size, queried, encoded and shared. The
 * constructor does the trimming: at most 125 groups, with a budget of 2000 members divided among
 * the groups kept. The window, group and entity tests then read from such snapshots or from single
 * groups. The last tests take snapshots through JSON and the shared defaults, where decoding
 * doesn't trim again.
 */
#include "WexlIntents/GroupsGlance.h"

#include <gtest/gtest.h>

#include <Foundation/Locale.h>
#include <Foundation/UserDefaults.h>

#include "WexlIntents/WexlSystem.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using Group = GroupsGlance::Group;
using Member = GroupsGlance::Member;

// "m0", "m1", … (built by appending: g++ 12 misreads `"m" + std::to_string(i)` as an overlapping copy).
std::string numbered(char prefix, std::size_t i) {
  std::string text(1, prefix);
  text += std::to_string(i);
  return text;
}

// Names are lower case and titles upper case ("m3", "M3"), so an expectation that mixes up the two
// fails.
std::vector<Member> members(std::size_t count) {
  std::vector<Member> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back({numbered('m', i), numbered('M', i)});
  return out;
}

// The full member count is left unset, as in a group that has not been trimmed.
Group group(std::string name, std::size_t count, std::optional<std::string> picked = std::nullopt) {
  return Group{.name = std::move(name), .picked = std::move(picked), .members = members(count)};
}

std::vector<Group> groups(std::size_t count, std::size_t membersEach) {
  std::vector<Group> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(group(numbered('g', i), membersEach));
  return out;
}

TEST(GroupsGlanceTrimming, KeepsAtMost125GroupsWithTheFeaturedOne) {
  // g127 lies past the 125 that fit, so it takes the last place, where g124 would have been, and
  // g0 to g123 stay put.
  const GroupsGlance late(groups(130, 40), std::string("g127"));
  ASSERT_EQ(late.groups.size(), 125u);
  EXPECT_EQ(late.groups.back().name, "g127") << "the featured group replaces the last kept one";
  EXPECT_EQ(late.groups[123].name, "g123");
  EXPECT_EQ(late.groups[0].members.size(), 16u) << "budget 2000 / 125";
  // The size before trimming is remembered once members are dropped: 16 are kept, 40 are reported.
  EXPECT_EQ(late.groups[0].memberCount, 40u);

  // g2 is already among the first 125, so nothing moves and the original order holds.
  const GroupsGlance early(groups(130, 10), std::string("g2"));
  ASSERT_EQ(early.groups.size(), 125u);
  for (std::size_t i = 0; i < 125; ++i) EXPECT_EQ(early.groups[i].name, numbered('g', i));
  EXPECT_EQ(early.featured, "g2");

  // A featured name that matches no group doesn't displace anything, and it is kept as given.
  const GroupsGlance unknown(groups(130, 1), std::string("nowhere"));
  EXPECT_EQ(unknown.groups.back().name, "g124");
  EXPECT_EQ(unknown.featured, "nowhere");
  // With no groups there is no last place to replace, so a featured name must not lead to touching
  // one.
  EXPECT_TRUE(GroupsGlance({}, std::string("x")).groups.empty());
}

TEST(GroupsGlanceTrimming, WindowAroundThePickedMember) {
  struct Row {
    std::optional<std::string> picked;
    std::size_t first;
  };
  // One group gets the whole budget of 2000, and the window starts 1000 before the picked member.
  // For m4000 that is 3000. For m10 it would be below zero and is held at 0, and for m4999 it
  // would be 3999, held at 5000 - 2000 = 3000 so the window stays full. No pick, or an unknown
  // one, starts at 0.
  for (Row row : {Row{"m4000", 3000}, Row{"m10", 0}, Row{std::nullopt, 0}, Row{"unknown", 0}, Row{"m4999", 3000}}) {
    const GroupsGlance g({group("big", 5000, row.picked)}, std::nullopt);
    const Group& kept = g.groups[0];
    ASSERT_EQ(kept.members.size(), 2000u);
    EXPECT_EQ(kept.members.front().name, numbered('m', row.first)) << row.picked.value_or("-");
    EXPECT_EQ(kept.memberCount, 5000u);
    EXPECT_EQ(kept.total(), 5000u);
  }
  // Two groups: 1000 each; a group within its budget is left as it is.
  const GroupsGlance two({group("a", 800), group("b", 1500, "m1400")}, std::nullopt);
  EXPECT_EQ(two.groups[0].members.size(), 800u);
  // An unset count marks a group that was left whole.
  EXPECT_FALSE(two.groups[0].memberCount.has_value());
  // The window for m1400 would start at 1400 - 500 = 900, but is pulled back to 1500 - 1000 = 500
  // so that it ends at the last member.
  EXPECT_EQ(two.groups[1].members.front().name, "m500");
  EXPECT_EQ(two.groups[1].members.back().name, "m1499");
}

TEST(GroupsGlanceGroup, WindowForRows) {
  struct Row {
    std::size_t count;
    std::optional<std::string> picked;
    int rows;
    bool line;
    std::vector<std::string> shown;
  };
  // When the members don't all fit, or a line is asked for, one row goes to that line. Ten members
  // in four rows leave three: around m9 the window would start at m8 and is pulled back to m7. In
  // three rows two are left, starting one before m5. Five members in five rows all show unless the
  // line takes a row.
  for (const Row& row : std::vector<Row>{
           {10, "m9", 4, false, {"m7", "m8", "m9"}},
           {5, "m2", 5, true, {"m0", "m1", "m2", "m3"}},
           {5, "m2", 5, false, {"m0", "m1", "m2", "m3", "m4"}},
           {10, "m5", 1, true, {"m0"}},
           {10, "m5", 0, true, {}},
           {3, std::nullopt, 8, true, {"m0", "m1", "m2"}},
           {10, "m5", 3, false, {"m4", "m5"}},
       }) {
    std::vector<std::string> shown;
    for (const Member& m : group("g", row.count, row.picked).window(row.rows, row.line)) shown.push_back(m.name);
    EXPECT_EQ(shown, row.shown) << row.count << " members, " << row.rows << " rows";
  }
  // A trimmed group counts its full size: its window leaves a row for the extra line.
  Group trimmed = group("g", 4, "m1");
  trimmed.memberCount = 40;
  // Judged by the 4 members it holds, everything would fit in 4 rows; the count of 40 is what
  // brings it down to 3.
  EXPECT_EQ(trimmed.window(4, false).size(), 3u);
}

TEST(GroupsGlanceGroup, WhichGroupAWidgetShows) {
  const GroupsGlance g({group("Auto", 1), group("Proxy", 1)}, std::string("Proxy"));
  // The lookup falls back in steps: the group asked for, then the featured one, then the first,
  // and nothing when there are no groups.
  EXPECT_EQ(g.group(std::string("Auto"))->name, "Auto");
  EXPECT_EQ(g.group(std::string("Gone"))->name, "Proxy");
  EXPECT_EQ(g.group(std::nullopt)->name, "Proxy");
  const GroupsGlance noFeatured({group("Auto", 1), group("Proxy", 1)}, std::string("Gone"));
  EXPECT_EQ(noFeatured.group(std::string("Nope"))->name, "Auto");
  EXPECT_FALSE(GroupsGlance({}, std::nullopt).group(std::nullopt).has_value());
}

TEST(GroupsGlanceGroup, Entities) {
  const Group g{.name = "Proxy", .picked = "b", .members = {{"a", "A"}, {"b", "B"}}};
  const ProxyGroupEntity entity = g.entity();
  EXPECT_EQ(entity.id(), "Proxy");
  // A group stores its pick by name ("b"), while the entity gives the title ("B"), found by
  // looking the name up among the members.
  EXPECT_EQ(entity.picked(), "B");
  ASSERT_EQ(entity.members().size(), 2u);
  EXPECT_EQ(entity.members()[1].id(), "Proxy\nb");
  EXPECT_EQ(entity.members()[1].title(), "B");
  // A pick that matches no member has no title to show, so the entity reports no pick, whether the
  // list is empty or just lacks that name.
  EXPECT_FALSE((Group{.name = "x", .picked = "b"}).entity().picked().has_value());
  EXPECT_FALSE((Group{.name = "x", .picked = "z", .members = {{"a", "A"}}}).entity().picked().has_value());
}

TEST(GroupsGlanceCoding, RoundTripsWithoutAbsentKeys) {
  const GroupsGlance plain({group("Proxy", 2, "m1")}, std::nullopt);
  // The view points into the encoder's temporary result, so the text is copied into a string
  // before that result goes away at the end of the statement.
  const std::string json(fnd::stringView(encodeGroupsGlance(plain)));
  // Compared as text, so key order counts too. The unset featured name and member count leave no
  // key behind, not even a null.
  EXPECT_EQ(json, R"({"groups":[{"name":"Proxy","picked":"m1","members":[{"name":"m0","title":"M0"},)"
                  R"({"name":"m1","title":"M1"}]}]})");
  EXPECT_EQ(decodeGroupsGlance(json), plain);
  // Decoding keeps what was stored, even beyond the budget.
  GroupsGlance big;
  // Assigned to the field because the constructor would trim the group to 2000 members.
  big.groups = {group("huge", 2500)};
  EXPECT_EQ(decodeGroupsGlance(fnd::stringView(encodeGroupsGlance(big))).groups[0].members.size(), 2500u);
  // The members key is required: a group without it is an error, not an empty group.
  EXPECT_THROW(decodeGroupsGlance(R"({"groups":[{"name":"x"}]})"), fnd::DecodingError);
}

TEST(GroupsGlanceShared, PublishAndRead) {
  // Declared before the suite is opened, as the first expectation needs a shared store with
  // nothing published in it.
  testing::AppGroupRoot root;
  const fnd::UserDefaults defaults = *fnd::UserDefaults::suite(WexlSystem::appGroupID);
  EXPECT_FALSE(GroupsGlance::current().has_value());
  GroupsGlance::preview().publish(defaults);
  EXPECT_EQ(GroupsGlance::current(), GroupsGlance::preview());
  // Valid JSON of the wrong shape, stored under the key that is read. Reading shared data turns
  // the decoding failure into "nothing published", whereas decodeGroupsGlance throws.
  defaults.set(fnd::dataFromString("{\"groups\":3}"), "groups-glance");
  EXPECT_FALSE(GroupsGlance::published(defaults).has_value());
}

TEST(GroupsGlanceShared, PreviewAndNotes) {
  fnd::Locale::setCurrent(fnd::Locale("en_US"));
  const GroupsGlance& preview = GroupsGlance::preview();
  // Equal addresses show that the preview is one shared object and not rebuilt on each call.
  EXPECT_EQ(&preview, &GroupsGlance::preview());
  EXPECT_EQ(preview.featured, "Proxy");
  ASSERT_EQ(preview.groups.size(), 1u);
  EXPECT_EQ(preview.groups[0].members.size(), 6u);
  EXPECT_EQ(preview.groups[0].members.back(), (Member{"DIRECT", "Direct"}));
  // Rule mode is the one that uses the groups, so it has no note.
  EXPECT_FALSE(GroupsGlance::unused(WexlMode::rule).has_value());
  EXPECT_EQ(GroupsGlance::unused(WexlMode::global), "Not used in Global mode");
  EXPECT_EQ(GroupsGlance::unused(WexlMode::direct), "Not used in Direct mode");
  fnd::Locale::setCurrent(std::nullopt);
}

}  // namespace
}  // namespace wexl
