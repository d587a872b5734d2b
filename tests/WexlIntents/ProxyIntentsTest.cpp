/*
 * Checks the profile, group and proxy entities, the queries that offer them, and the intents that
 * switch profile or pick a proxy, all against a mock of the app's control. Tests first set what
 * the mock lists with appLists, then query or perform, and compare the entities as short strings
 * built by ids(). Queries read that list when asked; intents send their choice to the mock and
 * turn its answer or its exception into a dialog or an error. A group's identifier, a newline and
 * the proxy's name make up a proxy's identifier, and many cases rest on that form.
 */
#include "WexlIntents/ProxyIntents.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <Foundation/Locale.h>

#include "support/MockControl.h"

namespace wexl {
namespace {

using ::testing::Return;
using ::testing::StrictMock;
using ::testing::Throw;
using Strings = std::vector<std::string>;

// A mock registered as the app's control for the test's life.
class ProxyIntents : public testing::MockControlTest<> {
 protected:
  // Overloaded on the entity type, so a test can list profiles or groups with the same call.
  // WillRepeatedly accepts any number of calls, none included, so the listing alone never fails a
  // test.
  void appLists(const std::vector<ProfileEntity>& profiles) {
    EXPECT_CALL(control(), profiles()).WillRepeatedly(Return(profiles));
  }
  void appLists(const std::vector<ProxyGroupEntity>& groups) {
    EXPECT_CALL(control(), proxyGroups()).WillRepeatedly(Return(groups));
  }
  // Verifies what is expected so far and drops it, which splits a test into stages. It drops the
  // listings set by appLists as well, so a later stage that queries has to list again.
  void forget() { ::testing::Mock::VerifyAndClearExpectations(&control()); }
};

// The text is 36 characters and its terminator, hence 37. The number fills the last twelve digits,
// so uuid(7) ends in 000000000007. The parsed result is dereferenced unchecked, so n must not be
// negative: a minus sign is no hexadecimal digit.
fnd::UUID uuid(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return *fnd::UUID::fromString(text);
}

ProfileEntity profile(int n, std::string name, bool inUse = false) { return ProfileEntity(uuid(n), std::move(name), inUse); }

// A group whose members are given as name, title pairs.
ProxyGroupEntity group(const std::string& id, const std::vector<std::pair<std::string, std::string>>& members,
                       std::optional<std::string> picked = std::nullopt) {
  std::vector<ProxyEntity> proxies;
  // Each member carries the identifier of its group, which makes its own identifier id, newline,
  // name. The title is for display and plays no part in it.
  for (const auto& [name, title] : members) proxies.emplace_back(id, name, title);
  return ProxyGroupEntity(id, std::move(picked), std::move(proxies));
}

// Padding to four digits keeps the names the same length and lets a test read an entity's position
// from its name: numbered("Fast", 7) is "Fast 0007".
std::string numbered(const char* prefix, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %04d", prefix, n);
  return text;
}

// Reduces entities to strings that a failed comparison can print. Profiles go by name, since their
// identifiers are UUIDs, so profiles in one test need distinct names; groups and proxies go by
// identifier. Order is kept, so comparisons check it too.
template <class E>
Strings ids(const std::vector<E>& entities) {
  Strings out;
  for (const E& e : entities) {
    if constexpr (std::is_same_v<E, ProfileEntity>) {
      out.push_back(e.name());
    } else {
      out.push_back(e.id());
    }
  }
  return out;
}

// Three groups as the app lists them; "Tokyo" is a member of two, under names in other cases and accents.
std::vector<ProxyGroupEntity> sampleGroups() {
  // Only Proxy has a picked member. In Streaming the names and titles differ on purpose of the
  // searches: "Tokyo" is in London's title but not in its name, and the first member's name holds
  // it while its title is just "Fast".
  return {
      group("Proxy", {{"🇯🇵 Tokyo", "Tokyo"}, {"🇺🇸 Seattle", "Seattle"}}, "Tokyo"),
      group("Streaming", {{"🇯🇵 TŌKYŌ Fast", "Fast"}, {"🇬🇧 London", "Tokyo backup"}}),
      group("Fallback", {{"DIRECT", "Direct"}}),
  };
}

TEST_F(ProxyIntents, EntitiesShowAsTheAppNamesThem) {
  EXPECT_EQ(ai::AppEntity<ProfileEntity>::typeDisplayRepresentation().name, "Wexl Profile");
  EXPECT_EQ(ai::AppEntity<ProxyGroupEntity>::typeDisplayRepresentation().name, "Proxy Group");
  EXPECT_EQ(ai::AppEntity<ProxyEntity>::typeDisplayRepresentation().name, "Proxy");

  using Display = ai::DisplayRepresentation;
  EXPECT_EQ(ai::AppEntity<ProfileEntity>::displayRepresentation(profile(1, "Rule", true)),
            (Display{"Rule", "In use"}))
      << "a profile's name shows as written, even one that reads like a mode";
  EXPECT_EQ(ai::AppEntity<ProfileEntity>::displayRepresentation(profile(1, "Home", false)), (Display{"Home"}));
  const std::vector<ProxyGroupEntity> groups = sampleGroups();
  // The picked proxy becomes a group's subtitle; the next group has none picked and shows no
  // subtitle.
  EXPECT_EQ(ai::AppEntity<ProxyGroupEntity>::displayRepresentation(groups[0]), (Display{"Proxy", "Tokyo"}));
  EXPECT_EQ(ai::AppEntity<ProxyGroupEntity>::displayRepresentation(groups[1]), (Display{"Streaming"}));
  // A proxy shows its title, not its name, with its group below to tell apart members of different
  // groups that share a title.
  EXPECT_EQ(ai::AppEntity<ProxyEntity>::displayRepresentation(groups[1].members()[0]), (Display{"Fast", "Streaming"}));
  // The identifier uses the name with its flag, not the title "Tokyo".
  EXPECT_EQ(ai::AppEntity<ProxyEntity>::idText(groups[0].members()[0].id()), "Proxy\n🇯🇵 Tokyo");
}

TEST_F(ProxyIntents, ProfileQuery) {
  appLists({profile(1, "Home"), profile(2, "Café Work", true), profile(3, "Travel"), profile(4, "CAFE backup")});
  ProfileQuery query;
  struct ForRow {
    std::vector<fnd::UUID> asked;
    Strings found;
  };
  // The query walks the app's list and keeps what was asked for, so the order asked has no effect,
  // an identifier given three times yields one profile, and no identifiers yield none.
  for (const ForRow& row : {
           ForRow{{uuid(3), uuid(1)}, {"Home", "Travel"}},  // the app's order, not the one asked
           ForRow{{uuid(2), uuid(99)}, {"Café Work"}},       // unknown identifiers dropped
           ForRow{{uuid(4), uuid(4), uuid(4)}, {"CAFE backup"}},
           ForRow{{}, {}},
       }) {
    EXPECT_EQ(ids(query.entitiesFor(row.asked)), row.found) << row.asked.size();
  }
  struct MatchRow {
    const char* text;
    Strings found;
  };
  // The text may sit anywhere in the name, as "avel" in "Travel", and matches come in the app's
  // order. No match is an empty list, not an error.
  for (const MatchRow& row : {
           MatchRow{"cafe", {"Café Work", "CAFE backup"}},  // case and accents ignored
           MatchRow{"WORK", {"Café Work"}},
           MatchRow{"avel", {"Travel"}},
           MatchRow{"Office", {}},
       }) {
    EXPECT_EQ(ids(query.entitiesMatching(row.text)), row.found) << row.text;
  }
  EXPECT_EQ(ids(query.suggestedEntities()), (Strings{"Home", "Café Work", "Travel", "CAFE backup"}));
}

TEST_F(ProxyIntents, ProfileQueryHasNoLimit) {
  // 1200 is more than the 1000 at which the group and proxy queries stop, so a limit shared with
  // them would show here.
  std::vector<ProfileEntity> many;
  for (int i = 0; i < 1200; ++i) many.push_back(profile(i, numbered("Profile", i)));
  appLists(many);
  ProfileQuery query;
  EXPECT_EQ(query.suggestedEntities().size(), 1200u);
  EXPECT_EQ(query.entitiesMatching("profile").size(), 1200u);
}

TEST_F(ProxyIntents, ProxyGroupQuery) {
  appLists(sampleGroups());
  ProxyGroupQuery query;
  struct ForRow {
    Strings asked;
    Strings found;
  };
  // The same rules as for profiles: the app's order, unknown identifiers dropped, duplicates given
  // once. Unlike a search, the comparison minds case, so "proxy" does not find "Proxy".
  for (const ForRow& row : {
           ForRow{{"Fallback", "Proxy"}, {"Proxy", "Fallback"}},
           ForRow{{"Streaming", "Gone", "Streaming"}, {"Streaming"}},
           ForRow{{"proxy"}, {}},  // identifiers compare exactly
       }) {
    EXPECT_EQ(ids(query.entitiesFor(row.asked)), row.found) << ::testing::PrintToString(row.asked);
  }
  struct MatchRow {
    const char* text;
    Strings found;
  };
  // "a" is in Streaming and Fallback but not in Proxy. Tokyo is both a member and the picked proxy
  // of Proxy, yet finds nothing, as only the group's own name counts.
  for (const MatchRow& row : {
           MatchRow{"PROXY", {"Proxy"}},
           MatchRow{"a", {"Streaming", "Fallback"}},
           MatchRow{"Tokyo", {}},  // members and the picked proxy are not searched
       }) {
    EXPECT_EQ(ids(query.entitiesMatching(row.text)), row.found) << row.text;
  }
  EXPECT_EQ(ids(query.suggestedEntities()), (Strings{"Proxy", "Streaming", "Fallback"}));
}

TEST_F(ProxyIntents, ProxyGroupQueryGivesAtMostAThousand) {
  std::vector<ProxyGroupEntity> many;
  // Every fifth group is slow, those with i % 5 == 4, which leaves 1200 fast ones among 1500.
  for (int i = 0; i < 1500; ++i) many.push_back(group(numbered(i % 5 == 4 ? "Slow" : "Fast", i), {}));
  appLists(many);
  ProxyGroupQuery query;
  const Strings suggested = ids(query.suggestedEntities());
  ASSERT_EQ(suggested.size(), 1000u);
  EXPECT_EQ(suggested.front(), "Fast 0000");
  // Without a search the cut falls after group 999, and 999 % 5 is 4, so the last one is slow.
  EXPECT_EQ(suggested.back(), "Slow 0999");
  // 1200 groups match; the first 1000 of them, the last being group 1248.
  const Strings matched = ids(query.entitiesMatching("fast"));
  ASSERT_EQ(matched.size(), 1000u);
  EXPECT_EQ(matched.front(), "Fast 0000");
  // Each five groups hold four fast ones, so 1000 matches take 250 fives; the last five is 1245 to
  // 1249, and 1249 is slow. The limit must apply after the search: cutting to 1000 groups first
  // would leave only 800 matches.
  EXPECT_EQ(matched.back(), "Fast 1248");
}

TEST_F(ProxyIntents, ProxyQueryByIdentifierSearchesEveryGroup) {
  appLists(sampleGroups());
  ProxyQuery query;
  query.choosing = sampleGroups()[2];  // Fallback: not consulted by identifier
  struct Row {
    Strings asked;
    Strings found;
  };
  // The second row asks across three groups and gets the app's order back. In the last row only
  // the full identifier of an existing member counts: Streaming has no member named exactly "🇯🇵
  // Tokyo", and a bare name or title is no identifier.
  for (const Row& row : {
           Row{{"Proxy\n🇯🇵 Tokyo"}, {"Proxy\n🇯🇵 Tokyo"}},
           Row{{"Fallback\nDIRECT", "Streaming\n🇬🇧 London", "Proxy\n🇺🇸 Seattle"},
               {"Proxy\n🇺🇸 Seattle", "Streaming\n🇬🇧 London", "Fallback\nDIRECT"}},
           Row{{"Proxy\n🇯🇵 Tokyo", "Proxy\n🇯🇵 Tokyo", "Streaming\n🇯🇵 Tokyo", "🇯🇵 Tokyo", "Tokyo"},
               {"Proxy\n🇯🇵 Tokyo"}},
       }) {
    EXPECT_EQ(ids(query.entitiesFor(row.asked)), row.found) << ::testing::PrintToString(row.asked);
  }
}

TEST_F(ProxyIntents, ProxyQueryOffersTheMembersOfTheGroupChosen) {
  const std::vector<ProxyGroupEntity> groups = sampleGroups();
  appLists(groups);
  struct Row {
    std::optional<std::string> choosing;
    std::optional<std::string> text;
    Strings found;
  };
  // With no group chosen the members of all groups are offered in the app's order. The chosen
  // group is looked up by its exact identifier, so "streaming" offers nothing, and an unknown
  // group gives an empty list rather than everyone's proxies.
  for (const Row& row : {
           Row{std::nullopt, std::nullopt,
               {"Proxy\n🇯🇵 Tokyo", "Proxy\n🇺🇸 Seattle", "Streaming\n🇯🇵 TŌKYŌ Fast", "Streaming\n🇬🇧 London",
                "Fallback\nDIRECT"}},
           Row{"Streaming", std::nullopt, {"Streaming\n🇯🇵 TŌKYŌ Fast", "Streaming\n🇬🇧 London"}},
           Row{"Removed", std::nullopt, {}},  // a group the app no longer lists
           Row{"streaming", std::nullopt, {}},
           // The name is searched, ignoring case and accents; "Tokyo backup" is only a title.
           Row{std::nullopt, "tokyo", {"Proxy\n🇯🇵 Tokyo", "Streaming\n🇯🇵 TŌKYŌ Fast"}},
           Row{"Streaming", "tokyo", {"Streaming\n🇯🇵 TŌKYŌ Fast"}},
           Row{std::nullopt, "backup", {}},
           Row{std::nullopt, "Direct", {"Fallback\nDIRECT"}},
           Row{"Removed", "tokyo", {}},
       }) {
    // A new query for each row, so that a group chosen in one row does not carry over to the next.
    ProxyQuery query;
    // The chosen group is given without members: the proxies offered have to come from the app's
    // current list, matched by identifier, and not from the possibly stale copy in the parameter.
    if (row.choosing) query.choosing = group(*row.choosing, {});
    const std::vector<ProxyEntity> found =
        row.text ? query.entitiesMatching(*row.text) : query.suggestedEntities();
    EXPECT_EQ(ids(found), row.found) << row.choosing.value_or("-") << " / " << row.text.value_or("-");
  }
}

TEST_F(ProxyIntents, ProxyOfferUsesTheFirstGroupOfThatName) {
  // Two groups share an identifier. A choice of "Auto" takes the members of the first alone, while
  // no choice still goes through both.
  const std::vector<ProxyGroupEntity> groups = {group("Auto", {{"One", "One"}}), group("Auto", {{"Two", "Two"}})};
  EXPECT_EQ(ids(ProxyQuery::offered(groups, "Auto", std::nullopt)), (Strings{"Auto\nOne"}));
  EXPECT_EQ(ids(ProxyQuery::offered(groups, std::nullopt, std::nullopt)), (Strings{"Auto\nOne", "Auto\nTwo"}));
  // An empty list of groups gives no proxies, even with a text to search for.
  EXPECT_EQ(ids(ProxyQuery::offered({}, std::nullopt, "One")), Strings{});
}

TEST_F(ProxyIntents, ProxyQueryGivesAtMostAThousand) {
  // One group of 1500, 1200 of them fast; the slow ones carry "Fast" in their titles only.
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 1500; ++i) {
    const bool slow = i % 5 == 4;
    // The titles are crossed with the names: a search that looked at titles would let the slow
    // proxies in and miss nothing else.
    members.emplace_back(numbered(slow ? "Slow" : "Fast", i), slow ? "Fast alias" : "Server");
  }
  // Small comes first, so its member would lead the results if the chosen group were ignored.
  appLists({group("Small", {{"First", "First"}}), group("Big", members)});
  ProxyQuery query;
  query.choosing = group("Big", {});
  const std::vector<ProxyEntity> suggested = query.suggestedEntities();
  ASSERT_EQ(suggested.size(), 1000u);
  EXPECT_EQ(suggested.front().name(), "Fast 0000");
  EXPECT_EQ(suggested.back().name(), "Slow 0999");
  const std::vector<ProxyEntity> matched = query.entitiesMatching("FAST");
  ASSERT_EQ(matched.size(), 1000u);
  EXPECT_EQ(matched.front().name(), "Fast 0000");
  // The same count as for the groups: 250 fives of four fast names each, ending at 1248.
  EXPECT_EQ(matched.back().name(), "Fast 1248");
  // rfind from position 0 can match only at the start, so this tests for a prefix.
  for (const ProxyEntity& p : matched) ASSERT_EQ(p.name().rfind("Fast", 0), 0u) << p.name();

  // Without a group the limit counts across groups: the small group's member, then 999 of the big one.
  query.choosing.reset();
  const std::vector<ProxyEntity> all = query.suggestedEntities();
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all.front().name(), "First");
  // 999 members of Big are numbers 0 to 998, and 998 % 5 is 3, a fast one.
  EXPECT_EQ(all.back().name(), "Fast 0998");
}

TEST_F(ProxyIntents, UseProfileNamesTheProfileTheAppUses) {
  // The app falls back to another profile: the dialog names the one it reports.
  UseProfileIntent intent;
  intent.profile = profile(7, "Travel");
  // Profile 7 is asked for and profile 1 comes back, so a dialog built from the parameter would
  // say Travel and fail the next check.
  EXPECT_CALL(control(), useProfile(uuid(7))).WillOnce(Return(profile(1, "Home", true)));
  const ai::IntentResult result = intent.perform();
  EXPECT_EQ(result.dialog, "Wexl uses Home now.");
  EXPECT_FALSE(result.value.has_value());
  forget();

  // The app's own message must reach the caller unchanged; the dialog step is not reached.
  EXPECT_CALL(control(), useProfile(uuid(7))).WillOnce(Throw(std::runtime_error("The profile file is damaged.")));
  try {
    intent.perform();
    FAIL() << "perform returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The profile file is damaged.");
  }
  // With no profile set the intent stops before it calls the app.
  EXPECT_THROW(UseProfileIntent().perform(), ai::ParameterError);
}

TEST_F(ProxyIntents, SelectProxyRefusesAProxyOfAnotherGroup) {
  struct Row {
    const char* proxyGroup;
    const char* group;
    const char* message;
  };
  // Group identifiers compare exactly: a difference in case or one trailing space makes another
  // group. The messages name the proxy by its title and the group by the identifier chosen.
  for (const Row& row : {Row{"A", "B", "Tokyo isn't one of B's proxies."},
                         Row{"proxy", "Proxy", "Tokyo isn't one of Proxy's proxies."},
                         Row{"Proxy ", "Proxy", "Tokyo isn't one of Proxy's proxies."}}) {
    // The strict mock fails the test on any call of the app.
    SelectProxyIntent intent(group(row.group, {}), ProxyEntity(row.proxyGroup, "🇯🇵 Tokyo", "Tokyo"));
    try {
      intent.perform();
      // Not FAIL, which would return from the test and skip the remaining rows.
      ADD_FAILURE() << "perform returned for " << row.proxyGroup;
    } catch (const WexlIntentError& e) {
      EXPECT_EQ(e.message(), row.message);
    }
    // The check holds in apply too, so a caller that bypasses perform cannot send a proxy to the
    // wrong group.
    EXPECT_THROW(intent.apply(control()), WexlIntentError);
  }
}

TEST_F(ProxyIntents, SelectProxyPicksByNameInTheGroup) {
  const std::vector<ProxyGroupEntity> groups = sampleGroups();
  SelectProxyIntent intent(groups[1], groups[1].members()[0]);
  // The app gets the name and the group's identifier; the title "Fast" appears in the dialog only.
  EXPECT_CALL(control(), selectProxy("🇯🇵 TŌKYŌ Fast", "Streaming"));
  const ai::IntentResult result = intent.perform();
  EXPECT_EQ(result.dialog, "Streaming uses Fast now.");
  EXPECT_FALSE(result.value.has_value());
  forget();

  // apply is the whole effect and uses the control it is given, without a dialog.
  StrictMock<MockControl> other;
  // The registered control has no expectations left at this point, so the call has to arrive at
  // this second mock, which is verified when it is destroyed at the end of the test.
  EXPECT_CALL(other, selectProxy("🇯🇵 Tokyo", "Proxy"));
  SelectProxyIntent(groups[0], groups[0].members()[0]).apply(other);

  // A type of the test's own, so the check below passes only if the exception arrives as thrown
  // and not wrapped in another.
  struct AppFailure : std::exception {
    const char* what() const noexcept override { return "The group is fixed by the profile."; }
  };
  EXPECT_CALL(control(), selectProxy("🇬🇧 London", "Streaming")).WillOnce(Throw(AppFailure()));
  EXPECT_THROW(SelectProxyIntent(groups[1], groups[1].members()[1]).perform(), AppFailure);

  // A group alone is not enough: the missing proxy is reported as a parameter error.
  SelectProxyIntent unset;
  unset.group = groups[0];
  EXPECT_THROW(unset.perform(), ai::ParameterError);
}

TEST_F(ProxyIntents, ProfileFromText) {
  appLists({profile(1, "Home", true), profile(2, "Home Office"), profile(3, "Travel")});
  const ai::IntentInfo info = UseProfileIntent::typeInfo();
  std::unique_ptr<ai::AnyIntent> intent = info.make();
  const ai::ParameterInfo& parameter = info.parameters[0];
  // Text is accepted as an identifier first of all; the value then reads back as the profile's
  // name.
  parameter.setFromText(*intent, uuid(3).uuidString());
  EXPECT_EQ(parameter.valueText(*intent), "Travel");
  parameter.setFromText(*intent, "Home");  // the exact name wins over "Home Office"
  EXPECT_EQ(parameter.valueText(*intent), "Home");
  // "home" differs in case from the exact name, so it counts as a search and finds both Home and
  // Home Office.
  EXPECT_THROW(parameter.setFromText(*intent, "home"), ai::ParameterError) << "both names hold it";
  EXPECT_THROW(parameter.setFromText(*intent, "Work"), ai::ParameterError);
  // The two failed attempts above leave the parameter as it was, so perform still asks for Home.
  EXPECT_CALL(control(), useProfile(uuid(1))).WillOnce(Return(profile(1, "Home", true)));
  EXPECT_EQ(intent->perform().dialog, "Wexl uses Home now.");
}

TEST_F(ProxyIntents, ProxyFromTextOnceTheGroupIsChosen) {
  // "Tokyo" names a member of both Proxy and Streaming; Proxy has two members called Osaka.
  appLists({
      group("Proxy", {{"🇯🇵 Tokyo", "Tokyo"}, {"Osaka 1", "Osaka"}, {"Osaka 2", "Osaka"}}),
      group("Streaming", {{"🇯🇵 Tokyo", "Tokyo"}, {"🇺🇸 Seattle", "Seattle"}}),
  });
  const ai::IntentInfo info = SelectProxyIntent::typeInfo();
  const ai::ParameterInfo& groupParameter = *info.parameter("group");
  const ai::ParameterInfo& proxyParameter = *info.parameter("proxy");
  std::unique_ptr<ai::AnyIntent> intent = info.make();
  // The same object seen by its own type: what the parameters set from text shows in its fields.
  // The cast holds because info was taken from SelectProxyIntent.
  auto& select = static_cast<SelectProxyIntent&>(*intent);

  // Before a group is chosen every member is offered and "Tokyo" is ambiguous.
  EXPECT_EQ(proxyParameter.offeredValues(*intent).size(), 5u);
  // Three members of Proxy and two of Streaming are on offer, and both groups have a Tokyo.
  EXPECT_THROW(proxyParameter.setFromText(*intent, "Tokyo"), ai::ParameterError);

  groupParameter.setFromText(*intent, "Streaming");
  ASSERT_TRUE(select.group.has_value());
  EXPECT_EQ(select.group->id(), "Streaming");
  Strings offered;
  // The first part of each pair is the identifier that setFromText accepts, the second what a
  // picker shows.
  for (const auto& [text, display] : proxyParameter.offeredValues(*intent)) offered.push_back(text + "=" + display.title);
  EXPECT_EQ(offered, (Strings{"Streaming\n🇯🇵 Tokyo=Tokyo", "Streaming\n🇺🇸 Seattle=Seattle"}));

  // The group now narrows the search to one Tokyo, so text that was ambiguous before is accepted,
  // in lower case too.
  proxyParameter.setFromText(*intent, "tokyo");
  ASSERT_TRUE(select.proxy.has_value());
  EXPECT_EQ(select.proxy->id(), "Streaming\n🇯🇵 Tokyo");
  EXPECT_THROW(proxyParameter.setFromText(*intent, "Osaka"), ai::ParameterError) << "Osaka is not in Streaming";
  EXPECT_CALL(control(), selectProxy("🇯🇵 Tokyo", "Streaming"));
  EXPECT_EQ(intent->perform().dialog, "Streaming uses Tokyo now.");
  forget();
  // The listing went with the expectations just cleared, and the steps below look groups and
  // proxies up again.
  appLists({
      group("Proxy", {{"🇯🇵 Tokyo", "Tokyo"}, {"Osaka 1", "Osaka"}, {"Osaka 2", "Osaka"}}),
      group("Streaming", {{"🇯🇵 Tokyo", "Tokyo"}, {"🇺🇸 Seattle", "Seattle"}}),
  });

  // In Proxy, "Osaka" is the title of two members: ambiguous, the error names them.
  groupParameter.setFromText(*intent, "Proxy");
  try {
    proxyParameter.setFromText(*intent, "osaka");
    FAIL() << "an ambiguous name was accepted";
  } catch (const ai::ParameterError& e) {
    EXPECT_NE(std::string(e.what()).find("more than one"), std::string::npos) << e.what();
  }

  // An identifier names its group and wins over the choice: the proxy of another group is refused.
  proxyParameter.setFromText(*intent, "Streaming\n🇺🇸 Seattle");
  // Setting the parameter does not check the group; the mismatch with the chosen Proxy surfaces in
  // perform.
  EXPECT_EQ(select.proxy->id(), "Streaming\n🇺🇸 Seattle");
  try {
    intent->perform();
    FAIL() << "a proxy of another group was picked";
  } catch (const WexlIntentError& e) {
    EXPECT_EQ(e.message(), "Seattle isn't one of Proxy's proxies.");
  }
}

// The texts come from the program's catalogs: the German one in the build tree.
TEST_F(ProxyIntents, GermanCatalog) {
  // Switched before any text is asked for, since each text is checked in German from here on.
  fnd::Locale::setCurrent(fnd::Locale("de_DE"));
  EXPECT_EQ(ai::AppEntity<ProfileEntity>::typeDisplayRepresentation().name, "Wexl-Profil");
  EXPECT_EQ(ai::AppEntity<ProxyGroupEntity>::typeDisplayRepresentation().name, "Proxy-Gruppe");
  EXPECT_EQ(ai::AppEntity<ProfileEntity>::displayRepresentation(profile(1, "Home", true)).subtitle, "In Verwendung");
  const ai::IntentInfo use = UseProfileIntent::typeInfo();
  EXPECT_EQ(use.title, "Wexl-Profil wechseln");
  // The placeholder keeps the parameter's own name and is not translated.
  EXPECT_EQ(std::get<ai::ParameterSummary>(*use.parameterSummary).text, "${profile} in Wexl verwenden");
  EXPECT_EQ(SelectProxyIntent::typeInfo().parameters[0].title, "Gruppe");

  UseProfileIntent intent;
  intent.profile = profile(1, "Home");
  EXPECT_CALL(control(), useProfile(uuid(1))).WillOnce(Return(profile(1, "Home", true)));
  EXPECT_EQ(intent.perform().dialog, "Wexl verwendet jetzt Home.");
  EXPECT_CALL(control(), selectProxy("🇯🇵 Tokyo", "Proxy"));
  // "Tokio" is the title given here, not a translation: the catalog supplies the sentence around
  // it, and the app still receives the name.
  EXPECT_EQ(SelectProxyIntent(group("Proxy", {}), ProxyEntity("Proxy", "🇯🇵 Tokyo", "Tokio")).perform().dialog,
            "Proxy verwendet jetzt Tokio.");
  try {
    // The refusal is translated as well, and it comes before any call to the control.
    SelectProxyIntent(group("B", {}), ProxyEntity("A", "🇯🇵 Tokyo", "Tokio")).apply(control());
    FAIL() << "a proxy of another group was picked";
  } catch (const WexlIntentError& e) {
    EXPECT_EQ(e.message(), "Tokio ist keiner der Proxys von B.");
  }
}

}  // namespace
}  // namespace wexl
