// The plug-in's bundle, the connection widget's declaration and its timeline provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <variant>

#include <Foundation/UserDefaults.h>

#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/IntentsPackage.h"
#include "WexlIntents/WexlSystem.h"
#include "WexlWidgets/WexlWidgets.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using Phase = ConnectionGlance::Phase;

// Steps five seconds on every reading, so that two readings of "now" can be told apart.
class SteppingClock final : public fnd::Clock {
 public:
  explicit SteppingClock(fnd::Date start) : next_(start) {}
  // Returns the time before the step: the first reading gives the start, the second the start plus
  // 5.
  fnd::Date now() const override {
    const fnd::Date at = next_;
    next_ = next_ + 5;
    return at;
  }

 private:
  // Mutable because reading the time is a const call, yet each reading has to move the clock.
  mutable fnd::Date next_;
};

TEST(ConnectionProviderTest, ATimelineHoldsOneEntryAndReloadsAfterItsPhasesInterval) {
  struct Row {
    Phase phase;
    double interval;
  };
  // Settled phases wait an hour, a connection that is on a quarter of one, and phases that should
  // soon change, or are not known, a minute.
  const Row rows[] = {{Phase::off, 3600},       {Phase::connecting, 60},   {Phase::on, 900},
                      {Phase::disconnecting, 60}, {Phase::unavailable, 3600}, {Phase::unknown, 60}};
  const fnd::Date start{800'000'000};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.phase));
    // The sample with nothing but its phase replaced, so a different interval can come from the
    // phase alone.
    ConnectionGlance glance = ConnectionGlance::preview(start);
    glance.phase = row.phase;
    const SteppingClock clock(start);
    const wk::Timeline<ConnectionEntry> t = ConnectionProvider::timeline(glance, clock);
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0].glance, glance);
    EXPECT_EQ(t.entries[0].date, start);
    EXPECT_EQ(t.policy.kind, wk::TimelineReloadPolicy::Kind::after);
    // Counted from the clock read again after the entry was made.
    EXPECT_EQ(t.policy.date, start + 5 + row.interval);
    // Ties the table to the function that the shared state test below relies on.
    EXPECT_EQ(refreshInterval(row.phase).count(), row.interval);
  }
}

class ConnectionProviderSharedState : public ::testing::Test {
 protected:
  // A glance that no sample resembles, published as the app would.
  void SetUp() override {
    // Taken from the unpublished glance with a profile name of its own, which the tests look for
    // to see that a glance came from the shared state.
    ConnectionGlance published = ConnectionGlance::nothingPublished();
    published.profile = "Published profile";
    published.publish(*fnd::UserDefaults::suite(WexlSystem::appGroupID));
    // If the shared state equalled the sample, the tests could not tell which one was read. A
    // failure here keeps the test's body from running.
    ASSERT_NE(ConnectionGlance::current().get(), ConnectionGlance::preview());
  }
  // Turns the provider's callback into a return value: the callback fills the promise and the
  // method waits on its future. The optional flag reports whether the answer was there as soon as
  // getSnapshot returned.
  static ConnectionEntry snapshot(bool preview, bool* answeredAtOnce = nullptr) {
    std::promise<ConnectionEntry> answer;
    std::future<ConnectionEntry> got = answer.get_future();
    ConnectionProvider().getSnapshot({.family = wk::WidgetFamily::systemSmall, .displaySize = {170, 170},
                                      .isPreview = preview},
                                     [&answer](ConnectionEntry e) { answer.set_value(std::move(e)); });
    // A wait of zero seconds merely looks. It has to come before get(), which blocks until the
    // answer is there and empties the future.
    if (answeredAtOnce) *answeredAtOnce = got.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return got.get();
  }
  testing::AppGroupRoot root_;
};

TEST_F(ConnectionProviderSharedState, TheGallerysSnapshotIsTheSampleAndAnyOtherReadsTheSharedState) {
  bool atOnce = false;
  // The gallery must not wait for a reading, so its answer is expected before getSnapshot returns.
  const ConnectionEntry gallery = snapshot(true, &atOnce);
  EXPECT_TRUE(atOnce) << "the gallery waited for a reading";
  EXPECT_EQ(gallery.glance, ConnectionGlance::preview());
  EXPECT_EQ(ConnectionProvider().placeholder({}).glance, ConnectionGlance::preview());

  const ConnectionEntry live = snapshot(false);
  // Read again on its own for the comparison; this holds because nothing publishes between the two
  // readings.
  EXPECT_EQ(live.glance, ConnectionGlance::current().get());
  EXPECT_EQ(live.glance.profile, "Published profile");
}

TEST_F(ConnectionProviderSharedState, TheTimelineReadsTheSharedStateAndReloadsByItsPhase) {
  std::promise<wk::Timeline<ConnectionEntry>> answer;
  std::future<wk::Timeline<ConnectionEntry>> got = answer.get_future();
  const fnd::Date before = fnd::Date::now();
  // The answer may come later and from another thread, so the test waits on the future below
  // instead of reading a local at once.
  ConnectionProvider().getTimeline({}, [&answer](wk::Timeline<ConnectionEntry> t) { answer.set_value(std::move(t)); });
  const wk::Timeline<ConnectionEntry> t = got.get();
  ASSERT_EQ(t.entries.size(), 1u);
  const ConnectionGlance& glance = t.entries[0].glance;
  EXPECT_EQ(glance.profile, "Published profile");
  // The entry is dated at or after the call, so its time was read for this timeline.
  EXPECT_GE(t.entries[0].date.timeIntervalSince(before), 0);
  const double interval = t.policy.date.timeIntervalSince(t.entries[0].date);
  EXPECT_GE(interval, refreshInterval(glance.phase).count());
  // The real clock is read twice, so the distance is the interval plus the moment between the
  // readings. The 5 seconds leave room for a slow machine.
  EXPECT_LT(interval, refreshInterval(glance.phase).count() + 5);
}

TEST(ConnectionWidgetDeclaration, IsDeclaredStaticSmallAndMediumWithTheHomeLink) {
  const wk::WidgetConfiguration w = ConnectionWidget::configuration();
  EXPECT_EQ(w.kind(), "co.vek.wexl.widget.connection");
  EXPECT_EQ(w.info().displayName, "Connection");
  EXPECT_EQ(w.info().description, "Wexl's connection, where it leaves, its switch and its mode.");
  EXPECT_EQ(w.info().widgetURL, "wexl://home");
  EXPECT_TRUE(w.info().containerBackground.has_value());
  EXPECT_FALSE(w.isConfigurable());
  const std::vector<wk::WidgetFamily> offered{wk::WidgetFamily::systemSmall, wk::WidgetFamily::systemMedium};
  // Compared in order, small before medium, as the host also lists them.
  EXPECT_EQ(w.info().supportedFamilies, offered);
  // Goes through the families the library knows, so one offered by mistake fails here too.
  for (wk::WidgetFamily family : wk::allFamilies()) {
    const bool expected = std::find(offered.begin(), offered.end(), family) != offered.end();
    EXPECT_EQ(w.supports(family), expected) << static_cast<int>(family);
  }
}

TEST(WexlWidgetsBundleTest, BelongsToTheAppAndOffersTheConnectionWidgetOnEverySystem) {
  const wk::WidgetBundle bundle = WexlWidgets::bundle();
  EXPECT_EQ(bundle.containingAppIdentifier(), std::string(WexlSystem::appIdentifier));
  for (const char* major : {"26", "27"}) {
    SCOPED_TRACE(major);
    // Set before the members are asked for, so that a member that depends on the system version
    // would be chosen for this one.
    testing::ScopedEnv version("SYSTEM_VERSION_MAJOR", major);
    const std::vector<wk::WidgetBundleMember> members = bundle.members();
    ASSERT_FALSE(members.empty());
    // The variant has to hold a configuration before std::get reads it, and the list an element
    // before front() does.
    ASSERT_TRUE(std::holds_alternative<wk::WidgetConfiguration>(members.front()));
    // The connection widget has to come first; further members after it would not fail this test.
    EXPECT_EQ(std::get<wk::WidgetConfiguration>(members.front()).kind(), WexlSystem::connectionWidget);
    EXPECT_TRUE(bundle.widget(WexlSystem::connectionWidget).has_value());
  }
}

TEST(WexlWidgetIntentsTest, RegistersTheFrameworksIntents) {
  // Two fresh registries, so that neither sees what the other or an earlier test registered.
  ai::IntentRegistry mine;
  WexlWidgetIntents::registerIntents(mine);
  ai::IntentRegistry framework;
  WexlIntentsPackage::registerIntents(framework);
  auto names = [](const ai::IntentRegistry& r) {
    std::vector<std::string> out;
    for (const ai::IntentInfo& i : r.all()) out.push_back(i.typeName);
    return out;
  };
  // The order of registration counts as well, since the names are compared as lists.
  EXPECT_EQ(names(mine), names(framework));
  // Two empty registries would pass the comparison above, so this rules them out.
  EXPECT_FALSE(names(mine).empty());
}

}  // namespace
}  // namespace wexl
