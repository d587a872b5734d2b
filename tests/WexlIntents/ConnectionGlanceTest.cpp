/*
 * Checks how a glance at the connection is put together from two app group sources: the value
 * published in the defaults and the tunnel's status record in a file. The published part supplies
 * the profile, mode, exits and warnings, while the record, judged against a clock, gives the
 * phase, the session's start and its traffic. The tests begin with the pure judging functions and
 * the JSON form, go on to reads through a fresh container, and end with the thread and priority on
 * which a read runs. Ages are counted from a fixed moment except where a read takes the system
 * clock.
 */
#include "WexlIntents/ConnectionGlance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <Foundation/Clock.h>

#include "ConnectionGlanceSources.h"
#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/WexlSystem.h"
#include "support/SteeredCalls.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using Phase = ConnectionGlance::Phase;
using testing::AppGroupRoot;
using testing::LockHolder;
using TunnelStatus::Snapshot;
using TunnelStatus::Store;

// Fixed so that the edges of the age limit can be hit exactly: a record 119.9 s old and one 120 s
// old fall on different sides whatever the machine's speed.
const fnd::Date kNow{819282000};

// A negative age dates the record after kNow. The session's start stays an hour before kNow
// whatever the age, so a test can tell the start from the time of writing. Each call makes a new
// session id, so two snapshots are not equal.
Snapshot snapshot(TunnelStatus::Phase phase, double ageSeconds, std::optional<TunnelStatus::Traffic> traffic = {}) {
  return Snapshot{.session = {.id = fnd::UUID()},
                  .revision = 1,
                  .phase = phase,
                  .since = kNow - 3600,
                  .at = kNow - ageSeconds,
                  .traffic = traffic};
}

// Fills in every optional field except the session's start and traffic. A comparison with the
// whole value therefore notices any other field that is lost, and a time or traffic that turns up
// must come from somewhere else.
ConnectionGlance publishedOn() {
  return ConnectionGlance{.phase = Phase::on,
                          .profile = "Home",
                          .mode = WexlMode::global,
                          .exit = ConnectionGlance::Exit{"Tokyo", "Proxy"},
                          .tailnetExit = ConnectionGlance::TailnetExit{"nas", true},
                          .warning = "DNS is slow",
                          .warningSeen = kNow - 60,
                          .needsProxies = false,
                          .stopped = false};
}

TEST(ConnectionGlanceSeenTest, PhaseComesFromTheStatusRecord) {
  const TunnelStatus::Traffic traffic{.up = 5, .down = 7};
  struct Row {
    const char* what;
    std::optional<Snapshot> status;
    Phase expected;
  };
  // Off holds at any age, even a day old or dated ahead. The other phases count only from age 0 up
  // to, but not including, 120 s: 119.9 gives on, while 120 and -5 give unknown.
  const std::vector<Row> rows = {
      {"no record", std::nullopt, Phase::unknown},
      {"off a day ago", snapshot(TunnelStatus::Phase::off, 86400), Phase::off},
      {"off dated in the future", snapshot(TunnelStatus::Phase::off, -30), Phase::off},
      {"starting 5 s in the future", snapshot(TunnelStatus::Phase::starting, -5), Phase::unknown},
      {"starting now", snapshot(TunnelStatus::Phase::starting, 0), Phase::connecting},
      {"stopping 10 s ago", snapshot(TunnelStatus::Phase::stopping, 10), Phase::disconnecting},
      {"running 119.9 s ago", snapshot(TunnelStatus::Phase::running, 119.9, traffic), Phase::on},
      {"running 120 s ago", snapshot(TunnelStatus::Phase::running, 120, traffic), Phase::unknown},
      {"stopping 120 s ago", snapshot(TunnelStatus::Phase::stopping, 120), Phase::unknown},
  };
  ConnectionGlance base = publishedOn();
  base.since = kNow - 5;  // a published session time is never trusted
  // Differs from the record's 5 and 7, so a count left over from the published glance would show
  // up in the checks below.
  base.traffic = ConnectionGlance::Traffic{1, 1};
  for (const Row& row : rows) {
    const ConnectionGlance seen = base.seen(row.status, kNow);
    EXPECT_EQ(seen.phase, row.expected) << row.what;
    // Puts the three fields that may change back to the base's values. Equality then covers all
    // the remaining fields, including ones added to the glance later.
    ConnectionGlance rest = seen;
    rest.phase = base.phase;
    rest.since = base.since;
    rest.traffic = base.traffic;
    EXPECT_EQ(rest, base) << row.what << ": only the phase, time and traffic may change";
    if (row.expected == Phase::on) {
      // The record's start is an hour before kNow and the base's only 5 s before, so this shows
      // which of the two was used.
      EXPECT_EQ(seen.since, row.status->since) << row.what;
      EXPECT_EQ(seen.traffic, (ConnectionGlance::Traffic{5, 7})) << row.what;
    } else {
      EXPECT_FALSE(seen.since.has_value()) << row.what;
      EXPECT_FALSE(seen.traffic.has_value()) << row.what;
    }
  }
}

// Traffic is optional in a running record. Without it the glance is still on and still has a
// start, and no zero counts are made up.
TEST(ConnectionGlanceSeenTest, RunningRecordWithoutTrafficGivesATimeAndNoTraffic) {
  const ConnectionGlance seen = publishedOn().seen(snapshot(TunnelStatus::Phase::running, 1), kNow);
  EXPECT_EQ(seen.phase, Phase::on);
  EXPECT_EQ(seen.since, kNow - 3600);
  EXPECT_FALSE(seen.traffic.has_value());
}

TEST(ConnectionGlanceLiveSessionTest, AddsTimeAndTrafficOnlyToAnOnGlanceWithThisLiveSession) {
  const TunnelStatus::Traffic traffic{.up = 10, .down = 20};
  ConnectionGlance on = publishedOn();
  on.traffic = ConnectionGlance::Traffic{1, 2};

  const ConnectionGlance live = on.withLiveSession(snapshot(TunnelStatus::Phase::running, 3, traffic), kNow);
  EXPECT_EQ(live.phase, Phase::on);
  EXPECT_EQ(live.since, kNow - 3600);
  EXPECT_EQ(live.traffic, (ConnectionGlance::Traffic{10, 20}));

  // A live record replaces the traffic even when it has none itself. Keeping the old 1 and 2 would
  // pair this session's start with counts that are not from its record.
  const ConnectionGlance noTraffic = on.withLiveSession(snapshot(TunnelStatus::Phase::running, 3), kNow);
  EXPECT_EQ(noTraffic.since, kNow - 3600);
  EXPECT_FALSE(noTraffic.traffic.has_value()) << "the glance's own traffic is cleared";

  // Unlike seen(), withLiveSession() does not take the phase from the record: a running record
  // leaves a connecting glance connecting.
  ConnectionGlance connecting = on;
  connecting.phase = Phase::connecting;
  struct Row {
    const char* what;
    ConnectionGlance glance;
    std::optional<Snapshot> reported;
  };
  // In each of these rows the glance comes back whole, with its own traffic of 1 and 2. That
  // differs from the case above, where a live record without traffic clears it. A record dated
  // just 1 s ahead already counts as not live.
  for (const Row& row : std::vector<Row>{
           {"connecting glance", connecting, snapshot(TunnelStatus::Phase::running, 3, traffic)},
           {"no record", on, std::nullopt},
           {"stale record", on, snapshot(TunnelStatus::Phase::running, 120, traffic)},
           {"record in the future", on, snapshot(TunnelStatus::Phase::running, -1, traffic)},
           {"stopping record", on, snapshot(TunnelStatus::Phase::stopping, 3, traffic)},
       }) {
    EXPECT_EQ(row.glance.withLiveSession(row.reported, kNow), row.glance) << row.what;
  }
}

TEST(ConnectionGlanceFlagsTest, DerivedFlags) {
  struct Row {
    Phase phase;
    std::optional<bool> needsProxies;
    bool carrying, switchedOn, waitsForProxies;
  };
  // An unset needsProxies counts as not waiting, and a true one matters only while off: connecting
  // and unavailable glances do not wait. Connecting is switched on but not yet carrying, and
  // disconnecting is neither.
  for (const Row& row : std::vector<Row>{
           {Phase::off, std::nullopt, false, false, false},
           {Phase::off, true, false, false, true},
           {Phase::off, false, false, false, false},
           {Phase::connecting, true, false, true, false},
           {Phase::on, std::nullopt, true, true, false},
           {Phase::disconnecting, std::nullopt, false, false, false},
           {Phase::unavailable, true, false, false, false},
           {Phase::unknown, std::nullopt, false, false, false},
       }) {
    const ConnectionGlance g{.phase = row.phase, .needsProxies = row.needsProxies};
    EXPECT_EQ(g.carrying(), row.carrying) << fnd::rawValue(row.phase);
    EXPECT_EQ(g.switchedOn(), row.switchedOn) << fnd::rawValue(row.phase);
    EXPECT_EQ(g.waitsForProxies(), row.waitsForProxies) << fnd::rawValue(row.phase);
  }
}

TEST(ConnectionGlanceCodingTest, StoredFormInDeclarationOrder) {
  ConnectionGlance g = publishedOn();
  // A fraction that a double holds exactly, so the text is 100.5 with no rounding. Whole seconds
  // are written without a decimal point: warningSeen is 819282000 - 60, stored as 819281940.
  g.since = fnd::Date{100.5};
  // The largest 64-bit unsigned value. A double cannot hold it exactly, so it survives the round
  // trip only if the coder keeps it as an integer.
  g.traffic = ConnectionGlance::Traffic{1, 18446744073709551615u};
  const std::string json(fnd::stringView(encodeGlance(g)));
  EXPECT_EQ(
      json,
      R"({"phase":"on","profile":"Home","mode":"global","exit":{"title":"Tokyo","caption":"Proxy"},)"
      R"("tailnetExit":{"title":"nas","on":true},"warning":"DNS is slow","warningSeen":819281940,)"
      R"("needsProxies":false,"stopped":false,"since":100.5,"traffic":{"upBytes":1,"downBytes":18446744073709551615}})");
  EXPECT_EQ(decodeGlance(json), g);
  // Unset optional fields leave no key behind, not even a null one, so a glance with nothing
  // published is stored as just its three required fields.
  EXPECT_EQ(std::string(fnd::stringView(encodeGlance(ConnectionGlance::nothingPublished()))),
            R"({"phase":"off","profile":"","mode":"rule"})");
}

TEST(ConnectionGlanceCodingTest, DecodingRules) {
  struct Row {
    const char* json;
    bool decodes;
  };
  // Unknown keys are ignored, and null stands for an absent optional field, but phase, profile and
  // mode must be present and well formed. Names are case-sensitive, a nested exit needs all its
  // keys, 1 is not a boolean, and a byte count cannot be negative.
  for (const Row& row : std::vector<Row>{
           {R"({"phase":"off","profile":"","mode":"rule","extra":{"a":1}})", true},
           {R"({"phase":"off","profile":"","mode":"rule","exit":null,"warning":null,"traffic":null})", true},
           {R"({"phase":"paused","profile":"","mode":"rule"})", false},
           {R"({"phase":"off","profile":"","mode":"Rule"})", false},
           {R"({"phase":"off","mode":"rule"})", false},
           {R"({"phase":"off","profile":null,"mode":"rule"})", false},
           {R"({"phase":"off","profile":"","mode":"rule","exit":{"title":"Tokyo"}})", false},
           {R"({"phase":"off","profile":"","mode":"rule","tailnetExit":{"title":"nas","on":"yes"}})", false},
           {R"({"phase":"off","profile":"","mode":"rule","needsProxies":1})", false},
           {R"({"phase":"off","profile":"","mode":"rule","traffic":{"upBytes":-1,"downBytes":0}})", false},
       }) {
    // Only a DecodingError counts as a refusal. An exception of another type leaves the loop and
    // fails the test.
    bool decoded = true;
    try {
      decodeGlance(row.json);
    } catch (const fnd::DecodingError&) {
      decoded = false;
    }
    EXPECT_EQ(decoded, row.decodes) << row.json;
  }
}

TEST(ConnectionGlancePreviewTest, BuiltOnceWithTheSampleValues) {
  const fnd::Date before = fnd::Clock::system().now();
  const ConnectionGlance& preview = ConnectionGlance::preview();
  // Comparing addresses shows that the same object is handed out again, not an equal copy.
  EXPECT_EQ(&preview, &ConnectionGlance::preview());
  EXPECT_EQ(preview.since, ConnectionGlance::preview().since);
  ASSERT_TRUE(preview.since.has_value());
  // The sample's start is set once, 3725 s before the moment it is built. The 1 s tolerance
  // therefore holds only if it is built close to the time read into `before`.
  EXPECT_NEAR(preview.since->timeIntervalSinceReferenceDate, (before - 3725).timeIntervalSinceReferenceDate, 1.0);
  EXPECT_EQ(preview.phase, Phase::on);
  EXPECT_EQ(preview.mode, WexlMode::rule);
  EXPECT_EQ(preview.profile, "Default");
  EXPECT_EQ(preview.exit, (ConnectionGlance::Exit{"Tokyo", "Proxy"}));
  EXPECT_EQ(preview.traffic, (ConnectionGlance::Traffic{48000000, 1310000000}));
  // These optionals are tested for presence, not for their value, so a needsProxies that was set
  // to false would fail here too.
  EXPECT_FALSE(preview.tailnetExit || preview.warning || preview.warningSeen || preview.needsProxies ||
               preview.stopped);
}

TEST(ConnectionGlancePreviewTest, AtAGivenMomentTheSessionBeganAnHourTwoMinutesFiveSecondsEarlier) {
  // Date 0 puts the start before the reference date, at -3725, and the quarter second shows that
  // fractions are not rounded off.
  for (const fnd::Date now : {kNow, fnd::Date{0}, kNow + 0.25}) {
    SCOPED_TRACE(now.timeIntervalSinceReferenceDate);
    const ConnectionGlance at = ConnectionGlance::preview(now);
    EXPECT_EQ(at.since, now - 3725);
    EXPECT_EQ(at, ConnectionGlance::preview(now)) << "the same moment gives the same sample";
    ConnectionGlance kept = ConnectionGlance::preview();
    kept.since = at.since;
    EXPECT_EQ(kept, at) << "the kept sample differs only in its moment";
  }
}

// A fresh app group container with the app's two writes at hand. Records are dated by `clock_`: a fixed
// clock that the judging functions are handed, or the system clock for the reads that take no clock.
class ConnectionGlanceSharedStateTest : public ::testing::Test {
 protected:
  // Both lookups are dereferenced without a check, so the app group's container has to be
  // available by the time they run.
  ConnectionGlanceSharedStateTest()
      : defaults_(*fnd::UserDefaults::suite(WexlSystem::appGroupID)), store_(*TunnelStatus::shared()) {}

  void writeStatus(TunnelStatus::Phase phase, double ageSeconds, std::optional<TunnelStatus::Traffic> traffic = {}) {
    writeStatusAt(clock_.now(), phase, ageSeconds, traffic);
  }
  // Dates the session's start 600 s before the record itself: written for kNow with age 10, the
  // record is at kNow - 10 and the start at kNow - 610. The file is written directly and not
  // through the store, so the test can choose any date, and a later call replaces the record.
  void writeStatusAt(fnd::Date now, TunnelStatus::Phase phase, double ageSeconds,
                     std::optional<TunnelStatus::Traffic> traffic = {}) {
    Snapshot s{.session = {.id = fnd::UUID()},
               .revision = 1,
               .phase = phase,
               .since = now - ageSeconds - 600,
               .at = now - ageSeconds,
               .traffic = traffic};
    testing::writeFile(root_.statusPath(), std::string(fnd::stringView(TunnelStatus::encodeSnapshot(s))));
  }
  // Needs a value under the key, so call it only after something has been published.
  std::string storedJSON() const { return std::string(fnd::stringView(*defaults_.data("connection-glance"))); }

  // As the real-clock reads judge it: records written relative to the system's now.
  void writeLiveStatus(TunnelStatus::Phase phase, double ageSeconds, std::optional<TunnelStatus::Traffic> traffic = {}) {
    writeStatusAt(fnd::Clock::system().now(), phase, ageSeconds, traffic);
  }
  // This overload takes its sources as arguments and returns the glance itself. The static calls
  // that find the app group themselves return a future.
  ConnectionGlance current() const { return ConnectionGlance::current(defaults_, store_, clock_); }

  // Must stay the first member. Members are initialized in the order of declaration, and defaults_
  // and store_ are looked up in the container that this one sets up.
  AppGroupRoot root_;
  fnd::UserDefaults defaults_;
  Store store_;
  fnd::FixedClock clock_{kNow};
};

TEST_F(ConnectionGlanceSharedStateTest, PublishNeverStoresTheLiveSession) {
  ConnectionGlance g = publishedOn();
  g.since = fnd::Date{5};
  g.traffic = ConnectionGlance::Traffic{1, 2};
  g.publish(defaults_);
  // A plain search of the whole text is enough because none of the other keys and values in
  // publishedOn() contain these words.
  EXPECT_EQ(storedJSON().find("since"), std::string::npos);
  EXPECT_EQ(storedJSON().find("traffic"), std::string::npos);
  EXPECT_EQ(ConnectionGlance::published(defaults_), publishedOn());
}

TEST_F(ConnectionGlanceSharedStateTest, AGlanceThatCannotBeEncodedLeavesThePreviousValue) {
  publishedOn().publish(defaults_);
  const std::string before = storedJSON();
  ConnectionGlance badDate = publishedOn();
  // JSON has no way to write NaN. publish() must neither throw nor store part of the glance, and
  // the same goes for the text below, whose bytes 0xFF and 0xFE never occur in UTF-8.
  badDate.warningSeen = fnd::Date{std::nan("")};
  badDate.publish(defaults_);
  ConnectionGlance badText = publishedOn();
  badText.profile = "\xff\xfe";
  badText.publish(defaults_);
  EXPECT_EQ(storedJSON(), before);
}

TEST_F(ConnectionGlanceSharedStateTest, PublishedIsNoneForMissingOrUndecodableValues) {
  EXPECT_FALSE(ConnectionGlance::published(defaults_).has_value());
  defaults_.set(fnd::dataFromString(R"({"phase":"sleeping","profile":"","mode":"rule"})"), "connection-glance");
  EXPECT_FALSE(ConnectionGlance::published(defaults_).has_value());
  // An unknown key alone does not spoil the value, so a glance with a field this code does not
  // know is still read.
  defaults_.set(fnd::dataFromString(R"({"phase":"on","profile":"Lab","mode":"direct","new":1})"), "connection-glance");
  EXPECT_EQ(ConnectionGlance::published(defaults_),
            (ConnectionGlance{.phase = Phase::on, .profile = "Lab", .mode = WexlMode::direct}));
}

TEST_F(ConnectionGlanceSharedStateTest, CurrentCombinesThePublishedGlanceWithTheStatusFile) {
  const ConnectionGlance needsProxies{.phase = Phase::off,
                                      .profile = "P",
                                      .mode = WexlMode::direct,
                                      .exit = ConnectionGlance::Exit{"Tokyo", "Proxy"},
                                      .needsProxies = true};
  const TunnelStatus::Traffic traffic{.up = 3, .down = 4};

  // Nothing published, no status file.
  ConnectionGlance g = current();
  // The empty profile and rule mode are those of nothingPublished(), but its off phase is not
  // passed on: with no record, whether the tunnel is off is not known.
  EXPECT_EQ(g, (ConnectionGlance{.phase = Phase::unknown, .profile = "", .mode = WexlMode::rule}));

  // Off and waiting for proxies, no status file: as published.
  needsProxies.publish(defaults_);
  // This is the one published phase that stands without a record: a glance that is off and waiting
  // for proxies. The live record written next overrides it.
  EXPECT_EQ(current(), needsProxies);

  // The same with a running record written 10 s ago: on, with its time and traffic.
  writeStatus(TunnelStatus::Phase::running, 10, traffic);
  g = current();
  EXPECT_EQ(g.phase, Phase::on);
  EXPECT_EQ(g.traffic, (ConnectionGlance::Traffic{3, 4}));
  ASSERT_TRUE(g.since.has_value());
  EXPECT_EQ(g.profile, "P");
  EXPECT_EQ(g.mode, WexlMode::direct);
  EXPECT_EQ(g.exit, needsProxies.exit);

  publishedOn().publish(defaults_);
  // clock_ does not move, so the ages are exact and half a second is margin enough below the 120 s
  // limit.
  writeStatus(TunnelStatus::Phase::running, 119.5, traffic);
  EXPECT_EQ(current().phase, Phase::on);
  writeStatus(TunnelStatus::Phase::running, 120, traffic);
  EXPECT_EQ(current().phase, Phase::unknown);
  writeStatus(TunnelStatus::Phase::off, 86400);
  EXPECT_EQ(current().phase, Phase::off);
  writeStatus(TunnelStatus::Phase::starting, -5);
  EXPECT_EQ(current().phase, Phase::unknown);

  // An unreadable status file, no store, no defaults.
  testing::writeFile(root_.statusPath(), "{");
  EXPECT_EQ(current().phase, Phase::unknown);
  // Puts a live record back first. The unknown phase without a store then comes from the absent
  // store and not from the broken file.
  writeStatus(TunnelStatus::Phase::running, 1);
  EXPECT_EQ(ConnectionGlance::current(defaults_, std::nullopt, clock_).phase, Phase::unknown);
  // The expected start is taken from a second call, so this line compares the other fields. With
  // no defaults the glance is on from the record alone.
  EXPECT_EQ(ConnectionGlance::current(std::nullopt, store_, clock_),
            (ConnectionGlance{.phase = Phase::on,
                              .profile = "",
                              .mode = WexlMode::rule,
                              .since = ConnectionGlance::current(std::nullopt, store_, clock_).since}));
}

TEST_F(ConnectionGlanceSharedStateTest, AbsentStatusKeepsOnlyAnOffGlanceThatNeedsProxies) {
  // needsProxies alone is not enough to keep the published phase. An on glance would claim a
  // connection that no record confirms, so it becomes unknown.
  ConnectionGlance on{.phase = Phase::on, .needsProxies = true};
  on.publish(defaults_);
  EXPECT_EQ(current().phase, Phase::unknown);
  ConnectionGlance off{.phase = Phase::off, .needsProxies = false};
  off.publish(defaults_);
  EXPECT_EQ(current().phase, Phase::unknown);
}

TEST_F(ConnectionGlanceSharedStateTest, CurrentReadsTheAppGroupEndToEnd) {
  publishedOn().publish(defaults_);
  // current() without arguments judges by the system clock, so a record dated around kNow would
  // not do here.
  writeLiveStatus(TunnelStatus::Phase::stopping, 2);
  const ConnectionGlance g = ConnectionGlance::current().get();
  EXPECT_EQ(g.phase, Phase::disconnecting);
  EXPECT_EQ(g.profile, "Home");
}

TEST_F(ConnectionGlanceSharedStateTest, CurrentJudgesTheRecordAtTheClockItIsHanded) {
  publishedOn().publish(defaults_);
  writeStatus(TunnelStatus::Phase::running, 30, TunnelStatus::Traffic{.up = 1, .down = 2});
  struct Row {
    double clockOffset;  // seconds after the moment the record was written for
    Phase phase;
  };
  // The record is dated kNow - 30, so its age is the offset plus 30: 89.9 gives 119.9 and is live,
  // 90 gives 120 and is stale, -30 gives 0 and is live, and -31 puts the record 1 s in the future.
  for (const Row row : {Row{0, Phase::on}, Row{89.9, Phase::on}, Row{90, Phase::unknown}, Row{-31, Phase::unknown},
                        Row{-30, Phase::on}}) {
    SCOPED_TRACE(row.clockOffset);
    fnd::FixedClock at(kNow + row.clockOffset);
    EXPECT_EQ(ConnectionGlance::current(at).get().phase, row.phase);
    EXPECT_EQ(ConnectionGlance::current(defaults_, store_, at).phase, row.phase);
  }
  // A record of the first minute of 2001: live by a clock set then, long stale by the system's.
  writeStatusAt(fnd::Date{60}, TunnelStatus::Phase::running, 30);
  const fnd::FixedClock then(fnd::Date{60});
  EXPECT_EQ(ConnectionGlance::current(then).get().phase, Phase::on);
  EXPECT_EQ(ConnectionGlance::current().get().phase, Phase::unknown);
}

TEST_F(ConnectionGlanceSharedStateTest, NoContainerIsUnknownInCurrentAndNoChangeInLiveSession) {
  // Hides the container until the end of the test. defaults_ and store_ were found earlier, so
  // only calls that look up the app group anew are affected.
  testing::ScopedEnv off("APP_GROUP_CONTAINERS", "");
  EXPECT_EQ(ConnectionGlance::current().get(),
            (ConnectionGlance{.phase = Phase::unknown, .profile = "", .mode = WexlMode::rule}));
  // An on glance keeps its phase here although no record can be read: adding a live session can
  // only add, while current() has to judge and answers unknown.
  EXPECT_EQ(publishedOn().withLiveSession(kNow), publishedOn());
  EXPECT_EQ(publishedOn().withLiveSessionReadAside(kNow).get(), publishedOn());
}

class ConnectionGlanceConcurrencyTest : public ConnectionGlanceSharedStateTest {
 protected:
  // Notes where and at which priority the status file's lock is opened.
  ConnectionGlanceConcurrencyTest() {
    // Returning nullopt lets the real open go ahead, so the hook only watches. It runs on the
    // reading thread, and the notes are plain fields, so a test may look at them only after get()
    // has returned or after a synchronous read.
    calls_.onOpen = [this](const std::string& file, int) -> testing::SteeredCalls::Outcome {
      // Opens of other files are passed over, so the notes describe the lock alone.
      if (file.ends_with(".lock")) {
        thread_ = std::this_thread::get_id();
        onSharedExecutor_ = fnd::Executor::shared().isCurrent();
        priority_ = fnd::Task::currentPriority();
      }
      return std::nullopt;
    };
  }
  // The lambdas run later, possibly on another thread, and use the fixture through `this`. A test
  // must therefore wait for its future before it ends. The store has the same file as store_ but
  // makes its calls through calls_, which is how the hook sees them.
  GlanceSources sources() {
    return GlanceSources{
        .defaults = [this] { return std::optional(defaults_); },
        .store = [this] { return std::optional(Store(store_.url(), calls_)); },
        .both = {},
    };
  }
  testing::SteeredCalls calls_;
  std::thread::id thread_;
  bool onSharedExecutor_ = false;
  // Starts at background, which is also what one test expects. That test reads at medium priority
  // first, so its second check cannot pass on this starting value.
  fnd::TaskPriority priority_ = fnd::TaskPriority::background;
};

TEST_F(ConnectionGlanceConcurrencyTest, CurrentReadsOnTheSharedExecutorAtTheCallersPriority) {
  writeStatus(TunnelStatus::Phase::running, 1);
  EXPECT_EQ(currentGlance(sources(), clock_).get().phase, Phase::on);
  EXPECT_NE(thread_, std::this_thread::get_id());
  EXPECT_TRUE(onSharedExecutor_);
  EXPECT_EQ(priority_, fnd::TaskPriority::medium);

  // Called from a background job, the read inherits the background priority.
  fnd::Executor::shared()
      .submit(fnd::TaskPriority::background, [&] { return currentGlance(sources(), clock_).get(); })
      .get();
  EXPECT_EQ(priority_, fnd::TaskPriority::background);
}

TEST_F(ConnectionGlanceConcurrencyTest, ReadAsideReadsInADetachedTaskAtUserInitiatedPriority) {
  writeStatus(TunnelStatus::Phase::running, 1, TunnelStatus::Traffic{1, 2});
  // Even from a background job the detached read runs at user-initiated priority.
  const ConnectionGlance g =
      fnd::Executor::shared()
          .submit(fnd::TaskPriority::background,
                  [&] { return withLiveSessionReadAside(publishedOn(), kNow, sources()).get(); })
          .get();
  EXPECT_EQ(g.traffic, (ConnectionGlance::Traffic{1, 2}));
  EXPECT_NE(thread_, std::this_thread::get_id());
  EXPECT_TRUE(onSharedExecutor_);
  EXPECT_EQ(priority_, fnd::TaskPriority::userInitiated);
}

TEST_F(ConnectionGlanceConcurrencyTest, SynchronousLiveSessionReadsOnTheCallersThread) {
  writeStatus(TunnelStatus::Phase::running, 1, TunnelStatus::Traffic{1, 2});
  const ConnectionGlance g = withLiveSession(publishedOn(), kNow, sources());
  EXPECT_EQ(g.traffic, (ConnectionGlance::Traffic{1, 2}));
  // Needed beside the executor check, since onSharedExecutor_ starts out false: a matching thread
  // id proves that the hook ran at all.
  EXPECT_EQ(thread_, std::this_thread::get_id());
  EXPECT_FALSE(onSharedExecutor_);
}

TEST_F(ConnectionGlanceConcurrencyTest, AsynchronousReadsDoNotHoldUpTheCallerWhileAWriterHoldsTheLock) {
  publishedOn().publish(defaults_);
  writeLiveStatus(TunnelStatus::Phase::running, 0, TunnelStatus::Traffic{1, 2});
  // Taken after the record is written and before the clock is started. Readers then find a
  // complete file, but have to wait for the lock.
  LockHolder writer(root_.statusPath() + ".lock", LockHolder::Mode::exclusive, std::chrono::milliseconds(500));

  const auto start = std::chrono::steady_clock::now();
  fnd::Future<ConnectionGlance> current = ConnectionGlance::current();
  fnd::Future<ConnectionGlance> aside = publishedOn().withLiveSessionReadAside(fnd::Clock::system().now());
  // Well under the 500 ms for which the lock is held, so a call that waited for the writer itself
  // would fail here, with room left for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_FALSE(current.isReady()) << "the read waits for the writer, off the caller's thread";
  EXPECT_FALSE(aside.isReady());

  EXPECT_EQ(current.get().phase, Phase::on);
  EXPECT_EQ(aside.get().traffic, (ConnectionGlance::Traffic{1, 2}));
  // Shows that the reads really waited. The limit is below 500 ms because part of the holding time
  // may have passed before `start` was read.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace wexl
