// The plug-in's bundle, the connection widget's declaration and its timeline provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <variant>

#include <Foundation/UserDefaults.h>

#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/IntentsPackage.h"
#include "WexlIntents/WexlSystem.h"
#include "WexlWidgets/ProxyGroupWidget.h"
#include "WexlWidgets/WexlWidgets.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using Phase = ConnectionGlance::Phase;

// Steps five seconds on every reading, so that two readings of "now" can be told apart.
class SteppingClock final : public fnd::Clock {
 public:
  // The first call of now() returns exactly this date, and later calls return it plus 5, plus 10
  // and so on.
  explicit SteppingClock(fnd::Date start) : next_(start) {}
  // Returns the date held before the step. With a start of 800,000,000 the first reading is
  // 800,000,000 and the second 800,000,005, so a result shows which reading it was computed from.
  fnd::Date now() const override {
    const fnd::Date at = next_;
    next_ = next_ + 5;
    return at;
  }

 private:
  // Mutable because now() is const in the interface yet has to advance the clock. One instance
  // therefore serves one timeline: reusing it across rows would shift the expected dates.
  mutable fnd::Date next_;
};

// Calls the static timeline function directly with a glance and a clock, so neither the shared
// state nor real time affects the result and the dates can be compared exactly.
TEST(ConnectionProviderTest, ATimelineHoldsOneEntryAndReloadsAfterItsPhasesInterval) {
  struct Row {
    Phase phase;
    double interval;
  };
  // The expected seconds for each phase, written out as literals so that a change to an interval
  // in the provider fails here. The two transitional phases and the unknown one are read again
  // after a minute.
  const Row rows[] = {{Phase::off, 3600},       {Phase::connecting, 60},   {Phase::on, 900},
                      {Phase::disconnecting, 60}, {Phase::unavailable, 3600}, {Phase::unknown, 60}};
  const fnd::Date start{800'000'000};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.phase));
    ConnectionGlance glance = ConnectionGlance::preview(start);
    glance.phase = row.phase;
    // Built anew for each row, so that the entry takes the first reading, which is start itself.
    const SteppingClock clock(start);
    const wk::Timeline<ConnectionEntry> t = ConnectionProvider::timeline(glance, clock);
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0].glance, glance);
    // The entry must carry the first reading. If the provider read the clock once more before
    // making the entry, this would be start + 5.
    EXPECT_EQ(t.entries[0].date, start);
    EXPECT_EQ(t.policy.kind, wk::TimelineReloadPolicy::Kind::after);
    // Counted from the clock read again after the entry was made.
    EXPECT_EQ(t.policy.date, start + 5 + row.interval);
    // Ties the public function to the same table, so the timeline and callers of refreshInterval
    // cannot drift apart.
    EXPECT_EQ(refreshInterval(row.phase).count(), row.interval);
  }
}

// Runs the provider through its callback interface against a glance that SetUp publishes to the
// app group's defaults, so these tests cover the reading of shared state that the static timeline
// test leaves out.
class ConnectionProviderSharedState : public ::testing::Test {
 protected:
  // A glance that no sample resembles, published as the app would.
  void SetUp() override {
    ConnectionGlance published = ConnectionGlance::nothingPublished();
    published.profile = "Published profile";
    published.publish(*fnd::UserDefaults::suite(WexlSystem::appGroupID));
    // Guards the tests below: if the published glance equalled the sample, a provider that wrongly
    // answered with the sample would still pass. A fatal failure in SetUp keeps the test body from
    // running.
    ASSERT_NE(ConnectionGlance::current().get(), ConnectionGlance::preview());
  }
  // Turns the callback interface into a plain return value. The callback fulfils a promise and
  // get() blocks until that has happened, so a provider that never answers hangs the test instead
  // of failing it.
  static ConnectionEntry snapshot(bool preview, bool* answeredAtOnce = nullptr) {
    std::promise<ConnectionEntry> answer;
    std::future<ConnectionEntry> got = answer.get_future();
    ConnectionProvider().getSnapshot({.family = wk::WidgetFamily::systemSmall, .displaySize = {170, 170},
                                      .isPreview = preview},
                                     [&answer](ConnectionEntry e) { answer.set_value(std::move(e)); });
    // A wait of zero seconds only polls whether the callback has already run. It has to come
    // before get(), which blocks until the answer is there and leaves the future without a state
    // to ask.
    if (answeredAtOnce) *answeredAtOnce = got.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return got.get();
  }
  // A member rather than a local of SetUp, because it has to exist before SetUp publishes and last
  // until the test body has finished reading.
  testing::AppGroupRoot root_;
};

TEST_F(ConnectionProviderSharedState, TheGallerysSnapshotIsTheSampleAndAnyOtherReadsTheSharedState) {
  bool atOnce = false;
  // The published glance is in place here too, so getting the sample back shows that the preview
  // flag decides, not a lack of data.
  const ConnectionEntry gallery = snapshot(true, &atOnce);
  EXPECT_TRUE(atOnce) << "the gallery waited for a reading";
  EXPECT_EQ(gallery.glance, ConnectionGlance::preview());
  EXPECT_EQ(ConnectionProvider().placeholder({}).glance, ConnectionGlance::preview());

  const ConnectionEntry live = snapshot(false);
  EXPECT_EQ(live.glance, ConnectionGlance::current().get());
  EXPECT_EQ(live.glance.profile, "Published profile");
}

// Goes through the real clock, unlike the static timeline test, so dates are checked against
// bounds instead of exact values.
TEST_F(ConnectionProviderSharedState, TheTimelineReadsTheSharedStateAndReloadsByItsPhase) {
  std::promise<wk::Timeline<ConnectionEntry>> answer;
  std::future<wk::Timeline<ConnectionEntry>> got = answer.get_future();
  // Taken before the request, which makes it a lower bound for the entry's date.
  const fnd::Date before = fnd::Date::now();
  ConnectionProvider().getTimeline({}, [&answer](wk::Timeline<ConnectionEntry> t) { answer.set_value(std::move(t)); });
  const wk::Timeline<ConnectionEntry> t = got.get();
  ASSERT_EQ(t.entries.size(), 1u);
  const ConnectionGlance& glance = t.entries[0].glance;
  EXPECT_EQ(glance.profile, "Published profile");
  EXPECT_GE(t.entries[0].date.timeIntervalSince(before), 0);
  // The policy counts from a later clock reading than the entry's, so this difference is the
  // phase's interval plus the time between the two readings. For a phase with an interval of 3600
  // it must be at least 3600 and below 3605.
  const double interval = t.policy.date.timeIntervalSince(t.entries[0].date);
  EXPECT_GE(interval, refreshInterval(glance.phase).count());
  EXPECT_LT(interval, refreshInterval(glance.phase).count() + 5);
}

TEST(ConnectionWidgetDeclaration, IsDeclaredStaticSmallAndMediumWithTheHomeLink) {
  const wk::WidgetConfiguration w = ConnectionWidget::configuration();
  // The identifier is spelled out here, while the bundle test compares the same kind with
  // WexlSystem::connectionWidget. Together they fix the constant's value, so changing it fails a
  // test.
  EXPECT_EQ(w.kind(), "co.vek.wexl.widget.connection");
  EXPECT_EQ(w.info().displayName, "Connection");
  EXPECT_EQ(w.info().description, "Wexl's connection, where it leaves, its switch and its mode.");
  EXPECT_EQ(w.info().widgetURL, "wexl://home");
  EXPECT_TRUE(w.info().containerBackground.has_value());
  EXPECT_FALSE(w.isConfigurable());
  // Compared as a vector, so the order small, then medium is part of the expectation.
  const std::vector<wk::WidgetFamily> offered{wk::WidgetFamily::systemSmall, wk::WidgetFamily::systemMedium};
  EXPECT_EQ(w.info().supportedFamilies, offered);
  // Asks about each family the framework lists, so supports() has to refuse the rest as well as
  // accept the two offered.
  for (wk::WidgetFamily family : wk::allFamilies()) {
    const bool expected = std::find(offered.begin(), offered.end(), family) != offered.end();
    EXPECT_EQ(w.supports(family), expected) << static_cast<int>(family);
  }
}

// Pins the first two positions in the bundle and accepts further members after them, so a widget
// added at the end does not break this test but one inserted in front does.
TEST(WexlWidgetsBundleTest, BelongsToTheAppAndOffersTheConnectionWidgetThenTheGroupWidgetOnEverySystem) {
  const wk::WidgetBundle bundle = WexlWidgets::bundle();
  EXPECT_EQ(bundle.containingAppIdentifier(), std::string(WexlSystem::appIdentifier));
  for (const char* major : {"26", "27"}) {
    SCOPED_TRACE(major);
    testing::ScopedEnv version("SYSTEM_VERSION_MAJOR", major);
    // The bundle is built once before the loop, while its members are asked for after the version
    // variable is set, so each pass sees the list made under that version.
    const std::vector<wk::WidgetBundleMember> members = bundle.members();
    ASSERT_GE(members.size(), 2u);
    // Has to be fatal: std::get on a variant holding another alternative throws, which would end
    // the test without a clear message.
    ASSERT_TRUE(std::holds_alternative<wk::WidgetConfiguration>(members[0]));
    EXPECT_EQ(std::get<wk::WidgetConfiguration>(members[0]).kind(), WexlSystem::connectionWidget);
    ASSERT_TRUE(std::holds_alternative<wk::WidgetConfiguration>(members[1]));
    EXPECT_EQ(std::get<wk::WidgetConfiguration>(members[1]).kind(), WexlSystem::groupWidget);
    EXPECT_TRUE(bundle.widget(WexlSystem::connectionWidget).has_value());
    EXPECT_TRUE(bundle.widget(WexlSystem::groupWidget).has_value());
  }
}

// Builds the expected lists from the framework's own registration instead of literals. An intent
// or query added to the framework needs no edit here, but one dropped, repeated or registered in
// another order by the widget's side fails.
TEST(WexlWidgetIntentsTest, RegistersTheFrameworksIntentsAndQueriesThenTheGroupWidgetsOwn) {
  ai::IntentRegistry mine;
  WexlWidgetIntents::registerIntents(mine);
  ai::IntentRegistry framework;
  WexlIntentsPackage::registerIntents(framework);
  // Reduces a registry to its type names in the order all() gives them, so the comparison covers
  // names and order and nothing else of the entries.
  auto names = [](const ai::IntentRegistry& r) {
    std::vector<std::string> out;
    for (const ai::IntentInfo& i : r.all()) out.push_back(i.typeName);
    return out;
  };
  std::vector<std::string> expected = names(framework);
  // Without this, a framework that registered nothing would make the comparison pass while showing
  // nothing about forwarding.
  EXPECT_FALSE(expected.empty());
  expected.push_back("ProxyGroupWidgetIntent");
  EXPECT_EQ(names(mine), expected);

  ai::QueryRegistry myQueries;
  WexlWidgetIntents::registerQueries(myQueries);
  ai::QueryRegistry frameworkQueries;
  WexlIntentsPackage::registerQueries(frameworkQueries);
  auto queryNames = [](const ai::QueryRegistry& r) {
    std::vector<std::string> out;
    for (const ai::QueryInfo& q : r.all()) out.push_back(q.typeName);
    return out;
  };
  std::vector<std::string> expectedQueries = queryNames(frameworkQueries);
  expectedQueries.push_back("PublishedGroupQuery");
  EXPECT_EQ(queryNames(myQueries), expectedQueries);
  // Looked up by the name of the entity, not by that of the query that serves it.
  const std::optional<ai::QueryInfo> published = myQueries.find("PublishedGroupEntity");
  ASSERT_TRUE(published);
  EXPECT_EQ(published->entityType.name, "Proxy Group");
  EXPECT_FALSE(published->matching) << "the query has no text search";
}

// --- The proxy group widget ---

using Group = GroupsGlance::Group;

// The featured group is deliberately the second one. Falling back to the featured group gives
// "Proxy" and falling back to the first gives "Auto", so tests can tell the two rules apart.
GroupsGlance twoGroups() {
  return GroupsGlance({Group{.name = "Auto", .members = {{"a", "A"}}},
                       Group{.name = "Proxy", .picked = "b", .members = {{"a", "A"}, {"b", "B"}}}},
                      std::string("Proxy"));
}

TEST(ProxyGroupWidgetDeclaration, IsLargeOnlyConfiguredByItsIntentWithTheHeroGround) {
  const wk::WidgetConfiguration w = ProxyGroupWidget::configuration();
  EXPECT_EQ(w.kind(), "co.vek.wexl.widget.group");
  EXPECT_EQ(w.info().displayName, "Proxy Group");
  EXPECT_EQ(w.info().description, "Pick the proxy a group uses, and switch Wexl and its mode.");
  EXPECT_EQ(w.info().supportedFamilies, std::vector<wk::WidgetFamily>{wk::WidgetFamily::systemLarge});
  EXPECT_TRUE(w.info().containerBackground.has_value());
  // Fatal, since the checks on the intent and its parameter below make sense only for a
  // configurable widget.
  ASSERT_TRUE(w.isConfigurable());
  const std::optional<ai::IntentInfo> info = w.configurationInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->typeName, "ProxyGroupWidgetIntent");
  EXPECT_EQ(info->title, "Proxy Group");
  ASSERT_EQ(info->parameters.size(), 1u);
  const ai::ParameterInfo& group = info->parameters[0];
  EXPECT_EQ(group.name, "group");
  EXPECT_EQ(group.title, "Group");
  EXPECT_EQ(group.typeName, "PublishedGroupEntity");
  EXPECT_EQ(group.kind, ai::ValueKind::entity);
  // Optional and without a default, so a widget that was never configured carries no group and the
  // provider has to choose one itself.
  EXPECT_TRUE(group.optional);
  EXPECT_FALSE(group.defaultValue);
  // A fresh configuration has no group; performing it does nothing.
  std::unique_ptr<ai::AnyIntent> fresh = w.makeConfiguration();
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(group.valueText(*fresh));
  EXPECT_TRUE(fresh->perform().isEmpty());
}

// An identifier becomes an entity whether or not such a group exists: four go in, including a
// repeat, an unknown name and an empty one, and four come out in the same places. A configured
// group that has vanished therefore keeps its name.
TEST(PublishedGroupQueryTest, GivesAnEntityForEveryIdentifierInOrderWithoutLookingItUp) {
  PublishedGroupQuery query;
  const std::vector<PublishedGroupEntity> found = query.entitiesFor({"Proxy", "Gone", "Proxy", ""});
  EXPECT_EQ(found, (std::vector<PublishedGroupEntity>{{"Proxy"}, {"Gone"}, {"Proxy"}, {""}}));
  EXPECT_TRUE(query.entitiesFor({}).empty());
  const ai::DisplayRepresentation shown = ai::AppEntity<PublishedGroupEntity>::displayRepresentation({"Proxy"});
  EXPECT_EQ(shown, (ai::DisplayRepresentation{"Proxy", std::nullopt}));
}

TEST(PublishedGroupQueryTest, SuggestsTheGlancesGroupsInItsOrderAndNoneWithoutAGlance) {
  EXPECT_EQ(PublishedGroupQuery::suggested(twoGroups()),
            (std::vector<PublishedGroupEntity>{{"Auto"}, {"Proxy"}}));
  // A glance with no groups and no glance at all are separate inputs that must give the same empty
  // list.
  EXPECT_TRUE(PublishedGroupQuery::suggested(GroupsGlance()).empty());
  EXPECT_TRUE(PublishedGroupQuery::suggested(std::nullopt).empty());
}

TEST(ProxyGroupProviderTest, ATimelineHoldsOneEntryAndReloadsAfterItsPhasesInterval) {
  struct Row {
    Phase phase;
    double interval;
  };
  // Unlike the connection widget, a running connection is read again only every hour.
  const Row rows[] = {{Phase::off, 3600},       {Phase::connecting, 60},   {Phase::on, 3600},
                      {Phase::disconnecting, 60}, {Phase::unavailable, 3600}, {Phase::unknown, 60}};
  const fnd::Date start{800'000'000};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.phase));
    ConnectionGlance glance = ConnectionGlance::preview(start);
    glance.phase = row.phase;
    const ProxyGroupEntry entry = ProxyGroupProvider::entry(start, glance, twoGroups(), std::nullopt);
    // The entry is made by the caller at start, so the timeline's own first reading is set five
    // seconds later. For a running connection the reload is due at 800,000,000 + 5 + 3600 =
    // 800,003,605, which shows that it counts from the clock and not from the entry's date.
    const SteppingClock clock(start + 5);
    const wk::Timeline<ProxyGroupEntry> t = ProxyGroupProvider::timeline(entry, clock);
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0], entry);
    EXPECT_EQ(t.policy.kind, wk::TimelineReloadPolicy::Kind::after);
    EXPECT_EQ(t.policy.date, start + 5 + row.interval);
    EXPECT_EQ(groupRefreshInterval(row.phase).count(), row.interval);
  }
}

TEST(ProxyGroupProviderTest, TheEntryShowsTheGroupTheGlanceChoosesForTheConfiguredName) {
  struct Row {
    std::optional<GroupsGlance> groups;
    std::optional<std::string> configured;
    std::optional<std::string> shown;
  };
  // The same groups with none featured, which leaves the first group as the last resort.
  const GroupsGlance unfeatured(twoGroups().groups, std::nullopt);
  const Row rows[] = {
      {twoGroups(), "Auto", "Auto"},
      {twoGroups(), std::nullopt, "Proxy"},  // never configured: the featured group
      {twoGroups(), "Gone", "Proxy"},        // gone: the featured group
      {unfeatured, "Gone", "Auto"},          // gone, none featured: the first
      {GroupsGlance(), "Proxy", std::nullopt},
      {std::nullopt, "Proxy", std::nullopt},
  };
  const fnd::Date now{800'000'000};
  for (const Row& row : rows) {
    const ProxyGroupEntry e = ProxyGroupProvider::entry(now, ConnectionGlance::preview(now), row.groups, row.configured);
    EXPECT_EQ(e.date, now);
    EXPECT_EQ(e.glance, ConnectionGlance::preview(now));
    EXPECT_EQ(e.group ? std::optional(e.group->name) : std::nullopt, row.shown) << row.configured.value_or("none");
    if (e.group) {
      // Compares the whole group, including its pick and members, with the glance's own choice, as
      // the name alone would not show that these were carried over.
      EXPECT_EQ(*e.group, *row.groups->group(row.configured));
    }
  }
}

// Publishes both a connection glance and the two groups to the same defaults, because an entry of
// this widget is put together from the two.
class ProxyGroupProviderSharedState : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectionGlance published = ConnectionGlance::nothingPublished();
    published.profile = "Published profile";
    std::optional<fnd::UserDefaults> defaults = fnd::UserDefaults::suite(WexlSystem::appGroupID);
    ASSERT_TRUE(defaults);
    published.publish(*defaults);
    twoGroups().publish(*defaults);
  }
  // Without a name the intent's group stays unset, which is the state of a widget nobody has
  // configured.
  static ProxyGroupWidgetIntent configuredTo(std::optional<std::string> name) {
    ProxyGroupWidgetIntent intent;
    if (name) intent.group = PublishedGroupEntity{*name};
    return intent;
  }
  static ProxyGroupEntry snapshot(const ProxyGroupWidgetIntent& configuration, bool preview,
                                  bool* answeredAtOnce = nullptr) {
    std::promise<ProxyGroupEntry> answer;
    std::future<ProxyGroupEntry> got = answer.get_future();
    ProxyGroupProvider().snapshot(configuration,
                                  {.family = wk::WidgetFamily::systemLarge, .displaySize = {364, 382}, .isPreview = preview},
                                  [&answer](ProxyGroupEntry e) { answer.set_value(std::move(e)); });
    if (answeredAtOnce) *answeredAtOnce = got.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return got.get();
  }
  testing::AppGroupRoot root_;
};

TEST_F(ProxyGroupProviderSharedState, TheGallerysSnapshotIsTheSampleAndAnyOtherReadsBothGlances) {
  bool atOnce = false;
  const ProxyGroupEntry gallery = snapshot(configuredTo("Auto"), true, &atOnce);
  EXPECT_TRUE(atOnce) << "the gallery waited for a reading";
  EXPECT_EQ(gallery.glance, ConnectionGlance::preview());
  // The gallery's request is configured to "Auto", yet the sample's choice for no configuration is
  // expected: a preview ignores the configuration.
  EXPECT_EQ(gallery.group, GroupsGlance::preview().group(std::nullopt));
  ASSERT_TRUE(gallery.group);
  EXPECT_EQ(gallery.group->name, "Proxy");
  const ProxyGroupEntry placeholder = ProxyGroupProvider().placeholder({});
  EXPECT_EQ(placeholder.group, gallery.group);
  EXPECT_EQ(placeholder.glance, gallery.glance);

  // The same configuration as the gallery's request, now honoured because this is not a preview.
  const ProxyGroupEntry live = snapshot(configuredTo("Auto"), false);
  EXPECT_EQ(live.glance.profile, "Published profile");
  ASSERT_TRUE(live.group);
  EXPECT_EQ(live.group->name, "Auto");
  EXPECT_EQ(PublishedGroupQuery().suggestedEntities(), (std::vector<PublishedGroupEntity>{{"Auto"}, {"Proxy"}}));
}

TEST_F(ProxyGroupProviderSharedState, TheTimelineReadsBothGlancesForItsConfigurationAndReloadsByItsPhase) {
  // The second value is an empty optional, for which the featured group "Proxy" is expected
  // through value_or below.
  for (const std::optional<std::string>& name : {std::optional<std::string>("Auto"), std::optional<std::string>()}) {
    std::promise<wk::Timeline<ProxyGroupEntry>> answer;
    std::future<wk::Timeline<ProxyGroupEntry>> got = answer.get_future();
    const fnd::Date before = fnd::Date::now();
    {
      // The provider copies what it needs: the intent may be gone before the answer comes.
      const ProxyGroupWidgetIntent configuration = configuredTo(name);
      ProxyGroupProvider().timeline(configuration, {},
                                    [&answer](wk::Timeline<ProxyGroupEntry> t) { answer.set_value(std::move(t)); });
    }
    const wk::Timeline<ProxyGroupEntry> t = got.get();
    ASSERT_EQ(t.entries.size(), 1u);
    const ProxyGroupEntry& e = t.entries[0];
    EXPECT_EQ(e.glance.profile, "Published profile");
    ASSERT_TRUE(e.group);
    EXPECT_EQ(e.group->name, name.value_or("Proxy"));
    EXPECT_GE(e.date.timeIntervalSince(before), 0);
    // Measured between two real clock readings, hence a range: with an interval of 3600 seconds
    // the result must be at least 3600 and below 3605.
    const double interval = t.policy.date.timeIntervalSince(e.date);
    EXPECT_GE(interval, groupRefreshInterval(e.glance.phase).count());
    EXPECT_LT(interval, groupRefreshInterval(e.glance.phase).count() + 5);
  }
}

TEST_F(ProxyGroupProviderSharedState, WithoutAGroupsGlanceTheEntryHasNoGroupAndNothingIsSuggested) {
  std::optional<fnd::UserDefaults> defaults = fnd::UserDefaults::suite(WexlSystem::appGroupID);
  ASSERT_TRUE(defaults);
  // SetUp has already published the groups, so they are taken away again here, leaving the
  // connection glance in place.
  ASSERT_TRUE(defaults->removeObject(GroupsGlance::kDefaultsKey));
  // Confirms that the removal is visible to readers before the provider is asked. Otherwise a
  // missing group could not be put down to the missing glance.
  ASSERT_FALSE(GroupsGlance::current());
  const ProxyGroupEntry live = snapshot(configuredTo("Proxy"), false);
  EXPECT_FALSE(live.group);
  // The connection half of the entry must still be filled in: lacking groups empties the group
  // alone and does not turn the answer into the sample.
  EXPECT_EQ(live.glance.profile, "Published profile");
  EXPECT_TRUE(PublishedGroupQuery().suggestedEntities().empty());
}

}  // namespace
}  // namespace wexl
