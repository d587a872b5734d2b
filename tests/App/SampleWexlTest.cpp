#include <poll.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <Foundation/Clock.h>
#include <Foundation/FileManager.h>
#include <Foundation/UserDefaults.h>

#include "App/Commands.h"
#include "App/SampleWexl.h"
#include "App/Serve.h"
#include "Shared/TunnelStatus.h"
#include "Shared/TunnelStatusWriter.h"
#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/WexlSystem.h"
#include "WidgetKit/WidgetCenter.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using app::SampleWexl;
using namespace std::chrono_literals;
using Phase = ConnectionGlance::Phase;

// Reads the record through the same store as the readers do. The checks are EXPECT and not ASSERT
// because ASSERT cannot be used in a function that returns a value. When the report holds no
// snapshot, the test is marked as failed and the caller goes on with a default one.
TunnelStatus::Snapshot record() {
  const std::optional<TunnelStatus::Store> store = TunnelStatus::shared();
  EXPECT_TRUE(store.has_value());
  const TunnelStatus::Store::Report report = store->report();
  EXPECT_EQ(report.kind(), TunnelStatus::Store::Report::Case::snapshot);
  return report.snapshot().value_or(TunnelStatus::Snapshot{});
}

// Whether the container holds a status record (one the readers take or not).
bool hasRecord() {
  return TunnelStatus::shared()->report().kind() != TunnelStatus::Store::Report::Case::absent;
}

// The status file's bytes; none while there is none.
std::optional<std::string> statusBytes(const std::string& container) {
  // None is kept apart from an empty string, so that a file created empty does not compare equal
  // to no file at all.
  if (!std::filesystem::exists(container + "/tunnel-status.json")) return std::nullopt;
  return testing::readFile(container + "/tunnel-status.json");
}

// What others read of the app: the status file and every value of the shared defaults, each by its path
// in the container, its size and a hash of its bytes (short enough to show when they differ).
std::map<std::string, std::string> sharedFiles(const std::string& container) {
  // The app's own sample-wexl.json is left out, so a look may write it without showing up here.
  // Paths are relative to the container, which keeps the keys short.
  std::map<std::string, std::string> files;
  const auto add = [&](const std::filesystem::path& path) {
    const std::string bytes = testing::readFile(path.string());
    // std::hash gives the same result for the same bytes only within one run of the program. That
    // is enough, as the maps compared are built in the same process; the hashes must not be
    // written down as expected values.
    files[std::filesystem::relative(path, container).string()] =
        std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
  };
  if (std::filesystem::exists(container + "/tunnel-status.json")) add(container + "/tunnel-status.json");
  if (std::filesystem::exists(container + "/Library")) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(container + "/Library")) {
      // Directories are skipped: a folder made without a file in it is no value that others could
      // read.
      if (entry.is_regular_file()) add(entry.path());
    }
  }
  return files;
}

// None when no glance has been published yet, which is how the tests tell that a first look
// published nothing.
std::optional<ConnectionGlance> published() {
  return ConnectionGlance::published(*fnd::UserDefaults::suite(WexlSystem::appGroupID));
}

// Returns a reference into the caller's list, so the list must outlive it. A call on a temporary
// list is fine as long as the result is used up in the same expression, as in
// `groupNamed(app.proxyGroups(), "Proxy").picked()`. A missing name throws, which fails the test.
const ProxyGroupEntity& groupNamed(const std::vector<ProxyGroupEntity>& groups, const std::string& name) {
  for (const ProxyGroupEntity& g : groups)
    if (g.id() == name) return g;
  throw std::runtime_error("no group " + name);
}

// Returns a copy, because the list that profiles() hands back ends with the loop.
ProfileEntity profileNamed(SampleWexl& app, const std::string& name) {
  for (const ProfileEntity& p : app.profiles())
    if (p.name() == name) return p;
  throw std::runtime_error("no profile " + name);
}

// Writes the state file before any run of the app has made the container.
void writeState(const std::string& path, const std::string& contents) {
  // A failed ASSERT leaves this function but not the test that called it, so a test may go on
  // without its state file and fail at a later check.
  ASSERT_TRUE(fnd::FileManager::defaultManager().containerURL(WexlSystem::appGroupID).has_value());
  testing::writeFile(path, contents);
}

// Works for any entity with a name(), here devices and exit nodes. It returns a copy, so it can be
// called on a list that ends with the statement. The first match wins.
template <class Entity>
Entity named(const std::vector<Entity>& list, const std::string& name) {
  for (const Entity& e : list)
    if (e.name() == name) return e;
  throw std::runtime_error("no entity named " + name);
}

// A device of the catalog by its entity.
const app::sample::Device& catalogDevice(const TailnetDeviceEntity& d) {
  // An entity carries its account and its peer, and both are needed to find the catalog's device.
  // An unknown account gives a null device, so the one check below covers both lookups. The
  // reference points into the catalog, not into the entity.
  const app::sample::Account* owner = app::sample::account(d.account());
  const app::sample::Device* device = owner ? owner->device(d.peer()) : nullptr;
  if (!device) throw std::runtime_error("no catalog device " + d.name());
  return *device;
}

// Whether the address is a tailnet address: in 100.64.0.0/10 or fd7a:115c:a1e0::/48.
bool inTailnetRange(const std::string& address) {
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) & 0xffc00000u) == 0x64400000u;
  // Six bytes are the 48 bits of the prefix. They are compared in network order, as inet_pton
  // leaves them, so no conversion is needed. Text that is no address of either kind gives false
  // without v6 being looked at.
  static constexpr std::uint8_t kPrefix[] = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
  return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 &&
         std::equal(std::begin(kPrefix), std::end(kPrefix), v6.s6_addr);
}

// Gives each test a container and a runtime directory of its own, so that no test sees the
// sessions or sockets of another. Members are destroyed in reverse order: the variable is put back
// before the directory it names is removed.
class SampleWexlTest : public ::testing::Test {
 protected:
  // The app's private state, as opposed to the status record and the glance, which others read.
  std::string statePath() const { return root_.container() + "/sample-wexl.json"; }
  // The warnings but the note each connect gives that no tunnel extension runs here.
  std::string unexpectedWarnings() const {
    // Splits the collected text into lines and keeps those that differ from the known note. The
    // match is on the whole line, so a changed wording of the note shows up as an unexpected
    // warning. The tests compare the result with an empty string, which makes any new warning a
    // failure.
    std::istringstream lines(warnings_.str());
    std::string other;
    for (std::string line; std::getline(lines, line);) {
      if (line != "wexl: the tunnel extension (wexl-tunnel) is not running: the connection is simulated and carries "
                  "no packets") {
        other += line + "\n";
      }
    }
    return other;
  }

  testing::AppGroupRoot root_;
  // Where `wexl serve` listens for intents: this test's own.
  testing::TemporaryDirectory runtime_;
  // Has to be declared after runtime_, since members are initialised in the order of their
  // declaration and this one reads its path.
  testing::ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR", runtime_.path()};
  // The app objects of a test are given a reference to this stream, so it gathers the warnings of
  // all of them in order and must outlive them.
  std::ostringstream warnings_;
};

// The clock moves only by advance(), so the moments are exact: off at start, connected at +5,
// refreshed at +65, off at +75. A step that read the system's clock instead would miss these
// values.
TEST_F(SampleWexlTest, EveryStepIsDatedByTheClockTheAppIsGiven) {
  const fnd::Date start{819282000};
  fnd::FixedClock clock(start);
  SampleWexl app(warnings_, clock);
  EXPECT_EQ(app.status().phase, Phase::off);
  EXPECT_FALSE(hasRecord()) << "a look writes no record";

  clock.advance(5);
  const ConnectionGlance on = app.connect();
  EXPECT_EQ(on.since, start + 5);
  // The session begins at the moment of the record, so zero seconds have passed and the traffic is
  // the value for 0.
  EXPECT_EQ(on.traffic, (ConnectionGlance::Traffic{SampleWexl::trafficAfter(0).up, SampleWexl::trafficAfter(0).down}));
  EXPECT_EQ(record().since, start + 5);
  EXPECT_EQ(record().at, start + 5);

  clock.advance(60);
  ASSERT_TRUE(app.refresh());
  EXPECT_EQ(record().at, start + 65);
  // The session began at +5 and the refresh came at +65, so the traffic is that of 60 seconds. It
  // is counted from `since`, not from the last record.
  EXPECT_EQ(record().traffic, SampleWexl::trafficAfter(60));
  const TunnelStatus::Traffic later = SampleWexl::trafficAfter(60);
  EXPECT_EQ(app.status().traffic, (ConnectionGlance::Traffic{later.up, later.down}));

  clock.advance(10);
  EXPECT_EQ(app.disconnect().phase, Phase::off);
  EXPECT_EQ(record().phase, TunnelStatus::Phase::off);
  // The off record dates the new phase, so `since` jumps to the moment of the stop and no longer
  // tells when the session began; `session.began` is there for that.
  EXPECT_EQ(record().since, start + 75);
  EXPECT_EQ(record().at, start + 75);
  EXPECT_EQ(unexpectedWarnings(), "");
}

// Walks one session from start to stop and then begins another, on the system's clock. Moments are
// therefore compared with each other, with `<=` where two steps may fall on the same instant, and
// not with fixed values.
TEST_F(SampleWexlTest, ConnectAndDisconnectWalkTheStateMachine) {
  SampleWexl app(warnings_);

  // A first look tells the state; it writes no record and publishes no glance.
  const ConnectionGlance first = app.status();
  EXPECT_EQ(first.phase, Phase::off);
  EXPECT_EQ(first.profile, "Default");
  EXPECT_EQ(first.mode, WexlMode::rule);
  EXPECT_EQ(first.exit, (ConnectionGlance::Exit{"Tokyo", "Proxy"}));
  EXPECT_FALSE(first.needsProxies.has_value());
  EXPECT_FALSE(first.since.has_value());
  EXPECT_FALSE(hasRecord());
  EXPECT_EQ(published(), std::nullopt);

  // Starting then running: two records of a new session.
  const ConnectionGlance on = app.connect();
  const TunnelStatus::Snapshot running = record();
  EXPECT_EQ(on.phase, Phase::on);
  EXPECT_EQ(running.phase, TunnelStatus::Phase::running);
  // The starting record was revision 1 and has already been replaced by the running one, which is
  // all that can be read after connect() returns.
  EXPECT_EQ(running.revision, 2u);
  EXPECT_LE(running.since, running.at);
  EXPECT_EQ(running.session.began, running.since);
  ASSERT_TRUE(running.traffic.has_value());
  // The sample traffic depends on nothing but the seconds since the session began, so it can be
  // worked out again from the two dates in the record.
  EXPECT_EQ(*running.traffic, SampleWexl::trafficAfter(running.at.timeIntervalSince(running.since)));
  EXPECT_EQ(on.since, running.since);
  // While the app runs, the glance it returns is compared in its published form. Once it is off,
  // further down, the returned glance equals the published one as it is.
  EXPECT_EQ(published(), on.publishedForm());

  // Already running: the glance, nothing written.
  EXPECT_EQ(app.connect().phase, Phase::on);
  // Comparing the whole record shows that neither the revision nor `at` moved, so a second connect
  // is not a hidden refresh.
  EXPECT_EQ(record(), running);

  // A refresh moves `at` and the traffic on, in the same session.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(app.refresh());
  const TunnelStatus::Snapshot refreshed = record();
  EXPECT_EQ(refreshed.session.id, running.session.id);
  EXPECT_EQ(refreshed.revision, 3u);
  EXPECT_EQ(refreshed.since, running.since);
  EXPECT_GT(refreshed.at, running.at);
  EXPECT_GT(refreshed.traffic->down, running.traffic->down);
  EXPECT_GT(refreshed.traffic->up, running.traffic->up);
  const ConnectionGlance later = app.status();
  EXPECT_EQ(later.phase, Phase::on);
  // status() counts the traffic up to its own moment, which is no earlier than that of the record,
  // so it may show more than the refresh wrote but never less.
  EXPECT_GE(later.traffic->downBytes, refreshed.traffic->down);

  // Stopping then off: the session's count goes on, the off record has no traffic.
  const ConnectionGlance off = app.disconnect();
  const TunnelStatus::Snapshot stopped = record();
  EXPECT_EQ(off.phase, Phase::off);
  EXPECT_FALSE(off.stopped.has_value());
  EXPECT_FALSE(off.traffic.has_value());
  EXPECT_EQ(stopped.session.id, running.session.id);
  EXPECT_EQ(stopped.phase, TunnelStatus::Phase::off);
  // The refresh left revision 3, so stopping is 4 and off is 5.
  EXPECT_EQ(stopped.revision, 5u);
  EXPECT_FALSE(stopped.traffic.has_value());
  EXPECT_LE(stopped.since, stopped.at);
  EXPECT_EQ(published(), off);
  // False tells the caller that there was no session to refresh.
  EXPECT_FALSE(app.refresh());

  // Off already: nothing written. The next start is a new session counting from 1 again.
  EXPECT_EQ(app.disconnect(), off);
  EXPECT_EQ(record(), stopped);
  EXPECT_EQ(app.toggle().phase, Phase::on);
  const TunnelStatus::Snapshot again = record();
  EXPECT_NE(again.session.id, running.session.id);
  // Starting is 1 and running is 2 again, since the count belongs to the session and not to the
  // file.
  EXPECT_EQ(again.revision, 2u);
  EXPECT_EQ(app.toggle().phase, Phase::off);

  // What widgets show agrees with the app.
  EXPECT_EQ(ConnectionGlance::current().get().phase, Phase::off);
  EXPECT_EQ(unexpectedWarnings(), "");
}

// Proves that choices live in the state file and not in the object: one object makes them, others
// read them, and an object built earlier sees what a later one changed.
TEST_F(SampleWexlTest, ChoicesPersistAcrossRuns) {
  std::vector<ProfileEntity> before;
  {
    // The block ends the first object before the second is built, so nothing but the files can
    // carry the choices over.
    SampleWexl first(warnings_);
    before = first.profiles();
    EXPECT_EQ(first.setMode(WexlMode::global).mode, WexlMode::global);
    first.selectProxy("🇸🇬 Singapore", "Proxy");
    first.selectProxy("🇰🇷 Seoul 0007", "Fleet");
  }
  SampleWexl second(warnings_);
  EXPECT_EQ(second.profiles(), before);
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(std::count_if(before.begin(), before.end(), [](const ProfileEntity& p) { return p.inUse(); }), 1);
  EXPECT_TRUE(before[0].inUse());

  const std::vector<ProxyGroupEntity> groups = second.proxyGroups();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].id(), "Proxy");
  // A proxy is picked by its full name with the flag, but picked() gives the title without it.
  // Tests have to use the long form when choosing and the short one when checking.
  EXPECT_EQ(groups[0].picked(), "Singapore");
  EXPECT_EQ(groups[0].members().front(), ProxyEntity("Proxy", "🇯🇵 Tokyo", "Tokyo"));
  EXPECT_EQ(groupNamed(groups, "Auto").picked(), "Tokyo");
  const ProxyGroupEntity& fleet = groupNamed(groups, "Fleet");
  EXPECT_EQ(fleet.members().size(), 1500u);
  EXPECT_EQ(fleet.picked(), "Seoul 0007");
  // A set drops duplicates, so 1500 entries left from 1500 members prove that no two ids are the
  // same.
  std::set<std::string> ids;
  for (const ProxyEntity& p : fleet.members()) ids.insert(p.id());
  EXPECT_EQ(ids.size(), 1500u);

  const ConnectionGlance glance = second.status();
  EXPECT_EQ(glance.mode, WexlMode::global);
  EXPECT_EQ(glance.exit, (ConnectionGlance::Exit{"Singapore", "Proxy"}));
  // The app is off here, so the published glance equals the returned one without taking its
  // published form. It also shows that choosing a mode or a proxy publishes, even with no session
  // running.
  EXPECT_EQ(published(), glance);

  // Picks belong to their profile: switching away and back keeps them.
  const ProfileEntity work = profileNamed(second, "Work");
  EXPECT_EQ(second.useProfile(work.id()), ProfileEntity(work.id(), "Work", true));
  {
    SampleWexl third(warnings_);
    EXPECT_EQ(third.status().profile, "Work");
    EXPECT_EQ(third.status().exit, (ConnectionGlance::Exit{"New York", "Proxy"}));
    EXPECT_EQ(third.proxyGroups().size(), 2u);
    EXPECT_TRUE(profileNamed(third, "Work").inUse());
    EXPECT_FALSE(profileNamed(third, "Default").inUse());
    // Switches back from within a third object, so that the check below on the second one depends
    // on its reading the file again.
    third.useProfile(before[0].id());
  }
  // The second object was built before the other two switches. That it shows the pick of the first
  // profile means it does not answer from a state it read earlier.
  EXPECT_EQ(second.status().exit, (ConnectionGlance::Exit{"Singapore", "Proxy"}));
  EXPECT_EQ(unexpectedWarnings(), "");
}

TEST_F(SampleWexlTest, ModeDecidesTheExitShown) {
  SampleWexl app(warnings_);
  // Direct mode sends nothing through a proxy, so there is no exit to show; the other two modes
  // show the pick of the main group.
  const struct {
    WexlMode mode;
    std::optional<ConnectionGlance::Exit> exit;
  } cases[] = {
      {WexlMode::direct, std::nullopt},
      {WexlMode::global, ConnectionGlance::Exit{"Tokyo", "Proxy"}},
      {WexlMode::rule, ConnectionGlance::Exit{"Tokyo", "Proxy"}},
  };
  // The first pass runs while off, the second after connecting. Changing the mode must not start
  // or stop anything, so the phase is checked against the pass each time.
  for (bool running : {false, true}) {
    if (running) app.connect();
    for (const auto& c : cases) {
      const ConnectionGlance g = app.setMode(c.mode);
      EXPECT_EQ(g.mode, c.mode);
      EXPECT_EQ(g.exit, c.exit) << fnd::rawValue(c.mode);
      EXPECT_EQ(g.phase, running ? Phase::on : Phase::off);
      EXPECT_EQ(published(), g.publishedForm());
    }
  }
}

// A session cannot go on with a profile that has no proxies, so the switch itself stops it. The
// glance says that this stop was not the user's, through `stopped`, and what is missing, through
// `needsProxies`.
TEST_F(SampleWexlTest, ASwitchToAProfileWithoutProxiesEndsTheSession) {
  SampleWexl app(warnings_);
  app.connect();
  const TunnelStatus::Snapshot running = record();

  const ProfileEntity blank = profileNamed(app, "New Profile");
  EXPECT_TRUE(app.useProfile(blank.id()).inUse());
  const ConnectionGlance g = app.status();
  EXPECT_EQ(g.phase, Phase::off);
  EXPECT_EQ(g.stopped, true);
  EXPECT_EQ(g.needsProxies, true);
  EXPECT_FALSE(g.exit.has_value());
  EXPECT_TRUE(g.waitsForProxies());
  EXPECT_EQ(published(), g);
  EXPECT_TRUE(app.proxyGroups().empty());
  const TunnelStatus::Snapshot off = record();
  EXPECT_EQ(off.session.id, running.session.id);
  EXPECT_EQ(off.phase, TunnelStatus::Phase::off);
  // The stop writes stopping and then off into the running session: from revision 2 to 4, with the
  // same session id.
  EXPECT_EQ(off.revision, running.revision + 2);

  // A user's start clears the stop.
  app.useProfile(profileNamed(app, "Default").id());
  // connect() clears `stopped`, and the stop that follows is the user's own, so it does not set it
  // again.
  EXPECT_FALSE(app.connect().stopped.has_value());
  EXPECT_FALSE(app.disconnect().stopped.has_value());
}

// A record of another writer of the status file (`wexl write-status`, a tunnel service): a session of its
// own that began an hour before `at`.
TunnelStatus::Snapshot foreignRecord(TunnelStatus::Phase phase, fnd::Date at) {
  // Running and stopping records carry traffic and date from the session's start. The other phases
  // carry none and began a minute before `at`. With `at` at 819282000, `since` is 819278400 for a
  // running record and 819281940 for an off one.
  const bool counting = phase == TunnelStatus::Phase::running || phase == TunnelStatus::Phase::stopping;
  return TunnelStatus::Snapshot{
      .session = {.id = fnd::UUID(), .began = at - 3600},
      .revision = 7,
      .phase = phase,
      .since = counting ? at - 3600 : at - 60,
      .at = at,
      .traffic =
          counting ? std::optional(TunnelStatus::Traffic{.up = 48'000'000, .down = 1'310'000'000}) : std::nullopt};
}

void writeRecord(const TunnelStatus::Snapshot& snapshot) {
  // Goes through the real writer, so the file has the form the readers expect. It replaces
  // whatever record the app wrote, which is how the tests make the two disagree.
  TunnelStatus::Writer(TunnelStatus::shared()->url()).write(snapshot);
}

// The looks (status, the lists, a ping, the tailnet status) write nothing others read, whatever the app's
// state and the status record say, and even when they disagree.
TEST_F(SampleWexlTest, ALookWritesNothingOthersRead) {
  const fnd::Date now{819282000};
  const struct {
    const char* what;
    // Brings the container into the state to be tested. It gets the app because some starts need a
    // session of the app's own before another writer's record goes over it.
    std::function<void(SampleWexl&)> before;
  } starts[] = {
      {"nothing yet", [](SampleWexl&) {}},
      {"the app's own session", [](SampleWexl& app) { app.connect(); }},
      {"another writer's session and glance",
       [&](SampleWexl&) {
         writeRecord(foreignRecord(TunnelStatus::Phase::running, now));
         ConnectionGlance g;
         g.phase = Phase::on;
         g.profile = "Hand-made";
         g.publish(*fnd::UserDefaults::suite(WexlSystem::appGroupID));
       }},
      {"another writer's off record over the app's session",
       [&](SampleWexl& app) {
         app.connect();
         writeRecord(foreignRecord(TunnelStatus::Phase::off, now));
       }},
      {"another writer's session over the app's stopped one",
       [&](SampleWexl& app) {
         app.connect();
         app.disconnect();
         writeRecord(foreignRecord(TunnelStatus::Phase::stopping, now));
       }},
  };
  const struct {
    const char* what;
    std::function<void(SampleWexl&)> look;
  } looks[] = {
      {"status", [](SampleWexl& app) { app.status(); }},
      {"profiles", [](SampleWexl& app) { app.profiles(); }},
      {"proxy groups", [](SampleWexl& app) { app.proxyGroups(); }},
      {"tailnet accounts", [](SampleWexl& app) { app.tailnetAccounts(); }},
      {"tailnet devices", [](SampleWexl& app) { app.tailnetDevices(); }},
      {"file targets", [](SampleWexl& app) { app.fileTargets(); }},
      {"exit nodes", [](SampleWexl& app) { app.exitNodes(); }},
      {"ping", [](SampleWexl& app) { app.ping(named(app.tailnetDevices(), "nas")); }},
      {"tailnet status", [](SampleWexl& app) { app.tailnetStatus(); }},
      {"connect while running",
       [](SampleWexl& app) {
         // Connecting counts as a look only while a session runs, where it has nothing to do. In
         // the starts that are off it would write records, so it is skipped there.
         if (app.status().phase == Phase::on) app.connect();
       }},
  };
  for (const auto& start : starts) {
    // A container of its own for each start, which hides the fixture's while it lives. It has to
    // be made before the app and before any record is written.
    testing::AppGroupRoot root;
    fnd::FixedClock clock(now);
    SampleWexl app(warnings_, clock);
    start.before(app);
    // Without this step the clock would stand still, and a look that wrote the record again could
    // produce the very same bytes. After 30 seconds a new `at` or a higher count would show.
    clock.advance(30);
    // Taken once, after the start and before the first look. The looks are all compared with this
    // one map, so a difference also shows in the looks that follow the one that caused it.
    const std::map<std::string, std::string> shared = sharedFiles(root.container());
    for (const auto& look : looks) {
      look.look(app);
      EXPECT_EQ(sharedFiles(root.container()), shared) << start.what << ", " << look.what;
    }
  }
  EXPECT_EQ(unexpectedWarnings(), "");
}

// The status record is the truth about the connection, whoever wrote it: the app reports its session,
// counts its traffic on from the record's and carries it on through its next steps.
TEST_F(SampleWexlTest, TheConnectionIsWhatTheStatusRecordSays) {
  const fnd::Date now{819282000};
  fnd::FixedClock clock(now);
  SampleWexl app(warnings_, clock);
  // The app never started anything itself, so what it reports below can come from the record
  // alone.
  const TunnelStatus::Snapshot theirs = foreignRecord(TunnelStatus::Phase::running, now);
  writeRecord(theirs);

  const ConnectionGlance on = app.status();
  EXPECT_EQ(on.phase, Phase::on);
  EXPECT_EQ(on.since, theirs.since);
  // The clock still stands at the record's `at`, so nothing is added to its figures yet.
  EXPECT_EQ(on.traffic, (ConnectionGlance::Traffic{theirs.traffic->up, theirs.traffic->down}));
  EXPECT_TRUE(app.tailnetStatus().connected());

  // Ten seconds on the count has grown from the record's figures, by no more than ten seconds' worth.
  clock.advance(10);
  const ConnectionGlance later = app.status();
  // The growth must lie strictly between nothing and the traffic of a fresh ten-second session. An
  // app that added the traffic of the whole hour since the session began would go far over the
  // upper bound.
  const TunnelStatus::Traffic tenSeconds = SampleWexl::trafficAfter(10);
  EXPECT_GT(later.traffic->upBytes, theirs.traffic->up);
  EXPECT_GT(later.traffic->downBytes, theirs.traffic->down);
  EXPECT_LT(later.traffic->upBytes, theirs.traffic->up + tenSeconds.up);
  EXPECT_LT(later.traffic->downBytes, theirs.traffic->down + tenSeconds.down);

  // A refresh is the session's next record; its traffic goes on from the record's, never back.
  ASSERT_TRUE(app.refresh());
  const TunnelStatus::Snapshot refreshed = record();
  EXPECT_EQ(refreshed.session.id, theirs.session.id);
  // The foreign record had revision 7, so this one is 8. The app carries the other writer's count
  // on and does not begin its own.
  EXPECT_EQ(refreshed.revision, theirs.revision + 1);
  EXPECT_EQ(refreshed.since, theirs.since);
  // The clock has not moved since the last look, so the refresh must write exactly the figures
  // that look showed.
  EXPECT_EQ(refreshed.traffic->up, later.traffic->upBytes);
  EXPECT_EQ(refreshed.traffic->down, later.traffic->downBytes);

  // Disconnecting ends that session: its stopping and off records, and the glance says off.
  EXPECT_EQ(app.disconnect().phase, Phase::off);
  const TunnelStatus::Snapshot ended = record();
  EXPECT_EQ(ended.session.id, theirs.session.id);
  // From 7, one for the refresh and two for the stop make 10.
  EXPECT_EQ(ended.revision, theirs.revision + 3);
  EXPECT_EQ(ended.phase, TunnelStatus::Phase::off);
  EXPECT_EQ(published()->phase, Phase::off);

  // The app's own session, then an off record of another writer: off, and the next start is a new session.
  app.connect();
  const TunnelStatus::Snapshot own = record();
  // The app's state still remembers a running session while the record now says off. The record
  // wins: the next connect starts a new session at revision 2 and does not take up the remembered
  // one.
  writeRecord(foreignRecord(TunnelStatus::Phase::off, clock.now()));
  EXPECT_EQ(app.status().phase, Phase::off);
  EXPECT_FALSE(app.tailnetStatus().connected());
  EXPECT_EQ(app.connect().phase, Phase::on);
  EXPECT_NE(record().session.id, own.session.id);
  EXPECT_EQ(record().revision, 2u);

  // Figures at the top of the range stay there as the session goes on.
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  TunnelStatus::Snapshot full = foreignRecord(TunnelStatus::Phase::running, clock.now());
  // One below the highest value, so any growth of more than a byte would wrap round to a small
  // number. The sum has to stop at the top, or the traffic would seem to fall.
  full.traffic = TunnelStatus::Traffic{.up = kTop - 1, .down = kTop - 1};
  writeRecord(full);
  clock.advance(60);
  EXPECT_EQ(app.status().traffic, (ConnectionGlance::Traffic{kTop, kTop}));

  // No record at all: nothing runs, whatever the state remembers.
  std::filesystem::remove(root_.statusPath());
  EXPECT_EQ(app.status().phase, Phase::off);
  // A refresh must not bring back the record that was removed; it reports that there is no session
  // and leaves the container without one.
  EXPECT_FALSE(app.refresh());
  EXPECT_FALSE(hasRecord());
  EXPECT_EQ(unexpectedWarnings(), "");
}

// Each case has to throw a Refusal with the exact message and leave the state file and the status
// record byte for byte as they were. A refusal must therefore come before the first write of a
// step.
TEST_F(SampleWexlTest, RefusalsSayWhyAndChangeNothing) {
  SampleWexl app(warnings_);
  const TailnetDeviceEntity nas = named(app.tailnetDevices(), "nas");
  // Built by hand and marked as online, so the refusal has to come from looking the device up and
  // not from what the entity says about itself.
  const TailnetDeviceEntity ghost("tsA7Rivera", "nGhostCNTRL", "ghost", true, "rivera.family", "ghost.ts.net", {},
                                  "Linux");
  const TailnetDeviceEntity offline = named(app.tailnetDevices(), "gaming-pc");
  const TailnetDeviceEntity server = named(app.tailnetDevices(), "studio-imac");
  const TailnetDeviceEntity othersOffline = named(app.tailnetDevices(), "maria-desktop");
  const TailnetExitNodeEntity router = named(app.exitNodes(), "home-router");
  // Has the peer of a real device that is no exit node. Finding the peer among the devices is not
  // enough; it has to be found among the exit nodes.
  const TailnetExitNodeEntity fake("tsA7Rivera", nas.peer(), "nas", "", true, {});
  const fnd::UUID stranger;

  const struct {
    const char* what;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"unknown profile", [&] { app.useProfile(stranger); },
       "There is no profile with the id " + stranger.uuidString()},
      {"unknown group", [&] { app.selectProxy("🇯🇵 Tokyo", "Nope"); },
       "The profile Default has no proxy group named \"Nope\""},
      {"unknown proxy", [&] { app.selectProxy("🇯🇵 Nowhere", "Proxy"); },
       "The group Proxy has no proxy named \"🇯🇵 Nowhere\""},
      {"proxy of another group", [&] { app.selectProxy("🇯🇵 Tokyo 0001", "Proxy"); },
       "The group Proxy has no proxy named \"🇯🇵 Tokyo 0001\""},
      {"unknown device", [&] { app.ping(ghost); }, "Wexl knows no tailnet device \"ghost\" on a tailnet that is on"},
      {"send to an unknown device", [&] { app.send({{.filename = "a.txt"}}, ghost); },
       "Wexl knows no tailnet device \"ghost\" on a tailnet that is on"},
      {"send to an offline device", [&] { app.send({{.filename = "a.txt"}}, offline); },
       "gaming-pc is offline and cannot receive files"},
      {"send to a shared server", [&] { app.send({{.filename = "a.txt"}}, server); },
       "studio-imac does not accept files with Taildrop"},
      {"send to someone else's device that is offline", [&] { app.send({{.filename = "a.txt"}}, othersOffline); },
       "maria-desktop does not accept files with Taildrop"},
      {"send nothing", [&] { app.send({}, nas); }, "There are no files to send"},
      {"send a file named ..",
       [&] {
         // The first file is fine and the second is not. The names are checked before anything is
         // copied, which the check after the loop confirms: not even the folder exists. Files are
         // counted from 1, so the second is "file 2".
         app.send({{.filename = "a.txt"}, {.filename = "x/.."}}, nas);
       },
       "file 2 has a name that cannot be used (empty, \".\", \"..\", too long or with control characters)"},
      {"unknown exit node", [&] { app.useExitNode(fake); }, "Wexl knows no exit node \"nas\""},
      {"offline exit node", [&] { app.useExitNode(router); }, "home-router is offline and cannot serve as exit node"},
      {"unknown account", [&] { app.switchTailnetAccount(TailnetAccountEntity("tsX", "X", "x@x", false)); },
       "Wexl has no tailnet account \"tsX\""},
      {"exit node never chosen", [&] { app.setExitNode(true); }, "No exit node has been chosen yet: choose one first"},
      {"connect without proxies",
       [&] {
         // This case has to change the profile first, which writes the state. It compares the
         // state around connect() itself, then switches back and throws again, so that the loop's
         // own comparison still holds. Leaving out the switch back would fail that comparison and
         // carry the empty profile into what follows.
         app.useProfile(profileNamed(app, "New Profile").id());
         const std::string state = testing::readFile(statePath());
         try {
           app.connect();
         } catch (...) {
           EXPECT_EQ(testing::readFile(statePath()), state);
           app.useProfile(profileNamed(app, "Default").id());
           throw;
         }
       },
       "The profile New Profile has no proxies yet: add proxies to it before connecting"},
  };
  for (const auto& c : cases) {
    const std::string state = testing::readFile(statePath());
    // There is no record in these cases, as nothing has connected yet, so the comparison is of
    // none with none: a refusal that wrote a first record would fail.
    const std::optional<std::string> status = statusBytes(root_.container());
    try {
      c.call();
      // Reached when the call returns without throwing. An exception of another type is not caught
      // here and ends the test as a failure.
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const app::Refusal& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
    EXPECT_EQ(testing::readFile(statePath()), state) << c.what;
    EXPECT_EQ(statusBytes(root_.container()), status) << c.what;
  }
  // No refused send made so much as a folder.
  EXPECT_FALSE(std::filesystem::exists(root_.container() + "/sample-received"));
  // Turning off an exit node never chosen is no refusal, and connecting twice is none either.
  EXPECT_NO_THROW(app.setExitNode(false));
  app.connect();
  EXPECT_EQ(app.connect().phase, Phase::on);
}

TEST_F(SampleWexlTest, TailnetAccountsDevicesAndExitNodes) {
  SampleWexl app(warnings_);
  const std::vector<TailnetAccountEntity> accounts = app.tailnetAccounts();
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_TRUE(accounts[0].on());
  EXPECT_TRUE(accounts[1].on());
  EXPECT_FALSE(accounts[2].on());

  // Every device of the tailnets that are on, in catalog order, as the catalog has it.
  const std::vector<TailnetDeviceEntity> devices = app.tailnetDevices();
  // The expected ids are built from the catalog, account and peer joined by a line feed, so the
  // test holds when devices are added. Comparing lists and not sets also checks the order.
  std::vector<std::string> expected;
  for (const app::sample::Account& a : app::sample::accounts())
    if (a.onAtFirst)
      for (const app::sample::Device& d : a.devices) expected.push_back(a.id + "\n" + d.peer);
  std::vector<std::string> ids;
  for (const TailnetDeviceEntity& d : devices) {
    ids.push_back(d.id());
    const app::sample::Device& known = catalogDevice(d);
    // Rebuilds the entity from the catalog's fields, so a field the app fills in wrongly shows up
    // as a difference.
    EXPECT_EQ(d, TailnetDeviceEntity(d.account(), known.peer, known.name, known.online,
                                     app::sample::account(d.account())->tailnet, known.dnsName, known.addresses,
                                     known.system));
  }
  EXPECT_EQ(ids, expected);

  // Exit nodes: choosing one shows in the glance; in use only while Wexl runs.
  const std::vector<TailnetExitNodeEntity> nodes = app.exitNodes();
  ASSERT_GE(nodes.size(), 3u);
  const TailnetExitNodeEntity vps = named(nodes, "vps-frankfurt");
  EXPECT_EQ(vps.detail(), "Frankfurt, Germany · Linux");
  // The app is off, so the choice is kept for later and the message says so. The glance already
  // names the node, while the tailnet status stays empty until the app connects.
  EXPECT_EQ(app.useExitNode(vps), "Using vps-frankfurt as exit node from the next start");
  EXPECT_EQ(app.status().tailnetExit, (ConnectionGlance::TailnetExit{"vps-frankfurt", true}));
  EXPECT_EQ(app.tailnetStatus(), TailnetStatusEntity());
  app.connect();
  EXPECT_EQ(app.tailnetStatus(), TailnetStatusEntity({"Alex Rivera", "Vek Labs"}, "vps-frankfurt"));
  EXPECT_EQ(app.tailnetStatus().accountName(), "Alex Rivera and Vek Labs");
  app.setExitNode(false);
  // Turning the exit node off keeps the name with a false flag. That is what lets
  // setExitNode(true) bring the same node back without another choice.
  EXPECT_EQ(published()->tailnetExit, (ConnectionGlance::TailnetExit{"vps-frankfurt", false}));
  EXPECT_FALSE(app.tailnetStatus().usingExitNode());
  app.setExitNode(true);
  EXPECT_TRUE(app.tailnetStatus().usingExitNode());
  EXPECT_EQ(app.stopUsingExitNode(), "Stopped using vps-frankfurt as exit node");
  // Stopping twice is no refusal; the second call just reports that there was nothing to stop.
  EXPECT_EQ(app.stopUsingExitNode(), "No exit node is in use");

  // Switching accounts: one on, the others off; the chosen exit node's tailnet is off now.
  app.setExitNode(true);
  EXPECT_EQ(app.switchTailnetAccount(accounts[2]), "Switched to Homelab (alexr@gmail.com)");
  // Read through a new object, so the switch is known to have been saved.
  const std::vector<TailnetAccountEntity> after = SampleWexl(warnings_).tailnetAccounts();
  EXPECT_FALSE(after[0].on());
  EXPECT_FALSE(after[1].on());
  EXPECT_TRUE(after[2].on());
  EXPECT_EQ(app.tailnetDevices().size(), app::sample::account(accounts[2].id())->devices.size());
  // The switch turned the exit node off but kept the name, so the glance can still show it and the
  // refusal below can say whose it is.
  EXPECT_EQ(app.status().tailnetExit, (ConnectionGlance::TailnetExit{"vps-frankfurt", false}));
  EXPECT_EQ(app.tailnetStatus(), TailnetStatusEntity({"Homelab"}, std::nullopt));
  try {
    app.setExitNode(true);
    ADD_FAILURE() << "an exit node of a tailnet that is off was turned on";
  } catch (const app::Refusal& e) {
    EXPECT_STREQ(e.what(), "The exit node vps-frankfurt belongs to Alex Rivera, which is off");
  }
  // The entity comes from the list taken while its tailnet was on. Being known once is not enough:
  // its account has to be on at the moment of the ping.
  EXPECT_THROW(app.ping(named(devices, "nas")), app::Refusal);

  // Disconnecting takes the tailnets down with it.
  app.disconnect();
  EXPECT_FALSE(app.tailnetStatus().connected());
}

// The sample world looks like real tailnets: dozens of machines with unique names and tailnet addresses,
// a share of them offline, a few exit nodes each, pings that go direct or through a relay.
// What a running widget host hears until `marker`, a reload this thread sends after whatever it did (this
// thread's requests travel on one connection, in order): the targets of the requests (a step that
// publishes twice, starting then running, asks twice).
std::set<std::string> pendingReloads(wk::ReloadReceiver& host, bool mark = true) {
  if (mark) wk::WidgetCenter::reloadTimelines("marker");
  std::set<std::string> heard;
  bool marked = false;
  testing::waitUntil([&] {
    pollfd p{host.descriptor(), POLLIN, 0};
    ::poll(&p, 1, 10);
    for (const wk::ReloadRequest& r : host.receive()) {
      if (r.kind == "marker") {
        marked = true;
        continue;
      }
      heard.insert(std::string(r.target == wk::ReloadRequest::Target::timelines ? "timelines" : "controls") +
                   (r.kind ? " " + *r.kind : ""));
    }
    return mark ? marked : heard.size() == 2;
  });
  return heard;
}

// The app asks running widget hosts to reload whenever it publishes its glances, and only then.
TEST_F(SampleWexlTest, PublishingTheGlancesAsksRunningHostsToReload) {
  const testing::PrivateBus bus;
  const std::unique_ptr<wk::ReloadReceiver> host = wk::ReloadReceiver::open();
  ASSERT_TRUE(host);
  const std::set<std::string> everything{"timelines", "controls"};

  SampleWexl app(warnings_);
  app.status();
  EXPECT_EQ(pendingReloads(*host), std::set<std::string>{}) << "a look changes nothing to redraw";
  app.connect();
  EXPECT_EQ(pendingReloads(*host), everything);
  app.disconnect();
  EXPECT_EQ(pendingReloads(*host), everything);

  // The program, in a process of its own, publishing a glance it is given.
  const testing::ProgramResult published = testing::runProgram(
      {WEXL_PROGRAM, "publish-glance"},
      R"({"phase":"on","profile":"Home","mode":"global","exit":{"title":"Tokyo","caption":"Proxy"}})");
  ASSERT_EQ(published.exitStatus, 0) << published.err;
  EXPECT_EQ(pendingReloads(*host, false), everything);
}

// Checks the catalog itself and needs no container, hence TEST and not TEST_F. The counts are
// ranges, so machines can be added or changed without touching the test as long as the mix stays
// plausible.
TEST(SampleCatalog, LooksLikeRealTailnets) {
  std::size_t total = 0, offline = 0, relayed = 0, fast = 0, targetsAtFirst = 0;
  std::set<std::string> systems;
  bool accented = false;
  for (const app::sample::Account& a : app::sample::accounts()) {
    ASSERT_FALSE(a.devices.empty()) << a.id;
    // Everything from the first dot of the first device's name is taken as the tailnet's suffix.
    // The loop then holds the other devices of the account to the same one.
    const std::string suffix = a.devices.front().dnsName.substr(a.devices.front().dnsName.find('.'));
    EXPECT_TRUE(suffix.starts_with(".tail") && suffix.ends_with(".ts.net")) << suffix;
    // Made anew for each account: names, peers and addresses must be unique within a tailnet but
    // may come up again in another. insert() returns false in its second part for a duplicate.
    std::set<std::string> names, peers, addresses;
    std::size_t exits = 0;
    for (const app::sample::Device& d : a.devices) {
      ++total;
      EXPECT_TRUE(names.insert(d.name).second) << a.id << " has two devices named " << d.name;
      EXPECT_TRUE(peers.insert(d.peer).second) << d.name;
      EXPECT_EQ(d.dnsName, d.name + suffix);
      ASSERT_EQ(d.addresses.size(), 2u) << d.name;
      for (const std::string& address : d.addresses) {
        EXPECT_TRUE(inTailnetRange(address)) << d.name << ": " << address;
        EXPECT_TRUE(addresses.insert(address).second) << d.name << ": " << address;
      }
      EXPECT_NE(d.addresses[0].find('.'), std::string::npos) << d.name << ": the IPv4 address comes first";
      EXPECT_EQ(d.path.find_first_of("()"), std::string::npos) << d.path;
      // "Relay, " has 7 characters, so a longer path is one that names a place after it.
      EXPECT_TRUE(d.path == "Direct" || (d.path.starts_with("Relay, ") && d.path.size() > 7)) << d.path;
      if (d.online) {
        EXPECT_GT(d.latency, 0.5) << d.name;
        EXPECT_LT(d.latency, 250) << d.name;
        if (d.path != "Direct") {
          EXPECT_GT(d.latency, 20) << d.name << " is relayed, so not that fast";
          ++relayed;
        }
        // A comparison adds 1 or 0. Latencies below 10 ms count when they have a fraction, so 3.4
        // counts and 4.0 does not.
        fast += d.latency < 10 && d.latency != std::floor(d.latency);
        targetsAtFirst += a.onAtFirst && d.acceptsFiles;
      } else {
        EXPECT_EQ(d.latency, 0) << d.name;
        ++offline;
      }
      exits += d.exitDetail.has_value();
      systems.insert(d.system);
      // Looks for a byte outside ASCII, as UTF-8 uses for accented letters. The parameter is
      // unsigned because a plain char may be signed, and then no byte would reach 0x80.
      accented = accented || std::any_of(d.name.begin(), d.name.end(), [](unsigned char c) { return c >= 0x80; });
    }
    EXPECT_GE(exits, 2u) << a.id;
  }
  EXPECT_GE(total, 40u);
  EXPECT_LE(total, 60u);
  // Percentages in whole numbers, without a division that would round. Of 50 devices at least 8
  // and at most 20 may be offline: 800 is not below 750, and 2000 is not above 2000.
  EXPECT_GE(offline * 100, total * 15) << offline << " of " << total << " offline";
  EXPECT_LE(offline * 100, total * 40) << offline << " of " << total << " offline";
  EXPECT_GE(relayed, 3u);
  EXPECT_GE(fast, 5u);
  EXPECT_GE(targetsAtFirst, 5u);
  EXPECT_TRUE(accented);
  for (const char* system : {"macOS", "iOS", "iPadOS", "Linux", "Windows", "Android", "tvOS"}) {
    EXPECT_TRUE(systems.contains(system)) << system;
  }
}

TEST_F(SampleWexlTest, FileTargetsAreTheOnlineDevicesThatTakeFiles) {
  SampleWexl app(warnings_);
  const std::vector<TailnetDeviceEntity> first = app.fileTargets();
  // One device for each reason to be taken or left out, so that a failure names the rule that
  // broke.
  const struct {
    const char* name;
    bool target;
  } cases[] = {
      {"nas", true},
      {"surface-laptop", true},
      {"alex-work-macbook", true},
      {"ipad-air", false},          // the user's own, offline
      {"sam-macbook-air", false},   // someone else's
      {"studio-imac", false},       // a shared server
      {"framework-laptop", false},  // its tailnet is off
  };
  for (const auto& c : cases) {
    const bool found =
        std::any_of(first.begin(), first.end(), [&](const TailnetDeviceEntity& t) { return t.name() == c.name; });
    EXPECT_EQ(found, c.target) << c.name;
  }

  // With the first accounts on, then each one alone: the online devices that take files, in their order.
  const std::vector<TailnetAccountEntity> alone = app.tailnetAccounts();
  // Round 0 leaves the accounts as they are at first, and rounds 1 to 3 switch to one account
  // each. That is why the loop runs up to and including the size of the list.
  for (std::size_t round = 0; round <= alone.size(); ++round) {
    if (round > 0) app.switchTailnetAccount(alone[round - 1]);
    std::vector<TailnetDeviceEntity> expected;
    std::size_t online = 0;
    for (const TailnetDeviceEntity& d : app.tailnetDevices()) {
      online += d.online();
      if (d.online() && catalogDevice(d).acceptsFiles) expected.push_back(d);
    }
    const std::vector<TailnetDeviceEntity> targets = app.fileTargets();
    EXPECT_EQ(targets, expected) << "round " << round;
    // These two checks keep the comparison above from passing for nothing: there are targets, and
    // yet some device that is online is not among them.
    EXPECT_FALSE(targets.empty()) << "round " << round;
    EXPECT_LT(targets.size(), online) << "round " << round;
    if (round == 0) {
      EXPECT_EQ(targets, first);
    }
  }
}

TEST_F(SampleWexlTest, PingsAnswerWithTheDevicesLatencyAndPath) {
  SampleWexl app(warnings_);
  const std::vector<TailnetDeviceEntity> devices = app.tailnetDevices();
  for (const TailnetDeviceEntity& d : devices) {
    const app::sample::Device& known = catalogDevice(d);
    const TailnetPingEntity ping = app.ping(d);
    if (!known.online) {
      // A device that is offline gives an answer without a latency or a path. That is no refusal,
      // unlike sending a file to it.
      EXPECT_EQ(ping, TailnetPingEntity(d.name(), std::nullopt, "")) << d.name();
      continue;
    }
    // The device's steady latency and a few per cent of jitter.
    EXPECT_EQ(ping.device(), d.name());
    ASSERT_TRUE(ping.latency().has_value()) << d.name();
    // The jitter only adds, up to 6 per cent: a device of 20 ms answers within 20 and 21.2.
    EXPECT_GE(*ping.latency(), known.latency) << d.name();
    EXPECT_LE(*ping.latency(), known.latency * 1.06) << d.name();
    EXPECT_EQ(ping.path(), known.path) << d.name();
  }

  const struct {
    const char* name;
    std::optional<std::string> path;  // none: no answer
    double low, high;                 // milliseconds
  } cases[] = {
      {"nas", "Direct", 0.5, 10},
      {"vps-frankfurt", "Direct", 20, 100},
      {"surface-laptop", "Relay, Frankfurt", 20, 150},
      {"ci-runner-1", "Relay, San Francisco", 100, 250},
      {"ipad-air", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    const TailnetPingEntity ping = app.ping(named(devices, c.name));
    EXPECT_EQ(ping.answered(), c.path.has_value()) << c.name;
    if (!c.path) continue;
    EXPECT_EQ(ping.path(), *c.path) << c.name;
    // A missing latency counts as 0, which is below each lower bound used here, so it fails the
    // check and does not throw.
    EXPECT_GT(ping.latency().value_or(0), c.low) << c.name;
    EXPECT_LT(ping.latency().value_or(0), c.high) << c.name;
  }
}

TEST_F(SampleWexlTest, TailscaleDNSFollowsTheChoice) {
  SampleWexl app(warnings_);
  // The steps build on each other and must stay in this order. DNS is on at first, so the first
  // toggle turns it off and the second on again; the repeated off shows that setting it twice
  // changes nothing.
  const struct {
    TailnetDNSChoice choice;
    std::string text;
  } steps[] = {
      {TailnetDNSChoice::toggle, "Tailscale DNS is off for Alex Rivera and Vek Labs"},
      {TailnetDNSChoice::toggle, "Tailscale DNS is on for Alex Rivera and Vek Labs"},
      {TailnetDNSChoice::off, "Tailscale DNS is off for Alex Rivera and Vek Labs"},
      {TailnetDNSChoice::off, "Tailscale DNS is off for Alex Rivera and Vek Labs"},
      {TailnetDNSChoice::on, "Tailscale DNS is on for Alex Rivera and Vek Labs"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(app.setTailscaleDNS(s.choice), s.text + " (simulated: no resolver settings were changed)");
  }
  // Toggling a mixed state turns DNS on everywhere.
  app.switchTailnetAccount(app.tailnetAccounts()[0]);
  app.setTailscaleDNS(TailnetDNSChoice::off);
  std::string state = testing::readFile(statePath());
  EXPECT_NE(state.find(R"("tsA7Rivera":{"on":true,"dns":false})"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("tsB2VekLabs":{"on":false,"dns":true})"), std::string::npos) << state;
  app.switchTailnetAccount(app.tailnetAccounts()[2]);
  // The third account was off during the changes above, so its DNS is still on and the toggle
  // turns it off.
  EXPECT_EQ(app.setTailscaleDNS(TailnetDNSChoice::toggle),
            "Tailscale DNS is off for Homelab (simulated: no resolver settings were changed)");
}

TEST_F(SampleWexlTest, SendCopiesEveryFileToTheDevicesFolder) {
  SampleWexl app(warnings_);
  const TailnetDeviceEntity nas = named(app.fileTargets(), "nas");
  testing::TemporaryDirectory outside;
  testing::writeFile(outside.path() + "/report.pdf", "%PDF-1.7 report");
  const std::string folder = app.receivedFolder("nas");

  // The three ways a file can come: bytes in memory, a file URL and a plain path. The last one's
  // name tries to climb out of the folder; only its final part, escape.txt, is used.
  const std::vector<ai::IntentFile> files = {
      {.filename = "notes.txt", .data = {'h', 'i'}},
      {.filename = "report.pdf", .fileURL = fnd::URL::fileURL(outside.path() + "/report.pdf").absoluteString()},
      {.filename = "../../escape.txt", .fileURL = outside.path() + "/report.pdf"},
  };
  EXPECT_EQ(app.send(files, nas), "Sent 3 files to nas (simulated: the files are copied to " + folder + ")");
  EXPECT_EQ(testing::readFile(folder + "/notes.txt"), "hi");
  EXPECT_EQ(testing::readFile(folder + "/report.pdf"), "%PDF-1.7 report");
  EXPECT_EQ(testing::readFile(folder + "/escape.txt"), "%PDF-1.7 report");

  // A name taken already gets a number, as Taildrop does.
  EXPECT_EQ(app.send({files[0]}, nas), "Sent 1 file to nas (simulated: the files are copied to " + folder + ")");
  // The name is taken by the first send, so the number goes before the extension. The earlier file
  // keeps its name and its contents.
  EXPECT_EQ(testing::readFile(folder + "/notes (2).txt"), "hi");
  // Three files from the first send and the numbered one from the second. A file that landed under
  // another name would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 4);

  // A file that cannot be read fails the send and leaves no partial copy.
  EXPECT_THROW(app.send({{.filename = "gone.txt", .fileURL = outside.path() + "/gone"}}, nas), std::system_error);
  EXPECT_THROW(app.send({{.filename = "dir", .fileURL = outside.path()}}, nas), app::Refusal);
  EXPECT_FALSE(std::filesystem::exists(folder + "/gone.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/dir"));
}

// Sending followed a symbolic link in place of the received folders: it changed the mode of the
// directory the link led to and wrote the files there. Neither folder is ever reached through a link.
TEST_F(SampleWexlTest, SendNeverFollowsALinkToTheReceivedFolder) {
  SampleWexl app(warnings_);
  const TailnetDeviceEntity nas = named(app.fileTargets(), "nas");
  const std::string received = root_.container() + "/sample-received";
  // The link stands first in place of the folder shared by all devices, then in place of the
  // folder of this one device. Both levels need the check, since a link at either leads the files
  // elsewhere.
  for (const std::string& link : {received, received + "/nas"}) {
    SCOPED_TRACE(link);
    testing::TemporaryDirectory elsewhere;
    // Sets a known mode, whatever the temporary directory was made with, so that a change made
    // through the link shows in the check below.
    ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0755), 0);
    // Clears what the round before left. remove_all deletes a link itself and not what it points
    // to. The next line then makes the link's parent, which in the second round is a real
    // sample-received.
    std::filesystem::remove_all(received);
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::filesystem::create_symlink(elsewhere.path(), link);

    EXPECT_THROW(app.send({{.filename = "a.txt", .data = {'a'}}}, nas), std::system_error);
    struct stat st {};
    ASSERT_EQ(::stat(elsewhere.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the linked directory keeps its mode";
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << "nothing is written through the link";
  }
}

TEST_F(SampleWexlTest, AnUnreadableStateIsSetAsideAndSaidSo) {
  // One byte over the limit, so it is the size that is refused. The limit is inclusive: a file of
  // exactly kMaxFileSize is not too large.
  const std::string tooLarge(app::SampleStore::kMaxFileSize + 1, ' ');
  const struct {
    const char* what;
    std::string contents;
    std::string reason;
  } cases[] = {
      {"not JSON", "{\"version\":1,", ""},
      {"empty object", "{}", ""},
      {"newer version", R"({"version":9})", "version 9"},
      {"unknown profile in use",
       R"({"version":1,"profiles":{},"profileInUse":"gone","mode":"rule","connection":{"phase":"off",)"
       R"("session":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","began":1,"phaseSince":1,"revision":1}})",
       "the profile in use, \"gone\", is not known"},
      {"pick that is no member",
       R"({"version":1,"profiles":{"default":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","picks":{"Proxy":"x"}}},)"
       R"("profileInUse":"default","mode":"rule","connection":{"phase":"off",)"
       R"("session":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","began":1,"phaseSince":1,"revision":1}})",
       "the group Proxy has no proxy \"x\""},
      {"too large", tooLarge, "larger than 1024 KiB"},
  };
  for (const auto& c : cases) {
    // A container for each case, so that each set-aside file gets the plain ".corrupt" name. A
    // shared one would number them.
    testing::AppGroupRoot root;
    writeState(root.container() + "/sample-wexl.json", c.contents);
    std::ostringstream warnings;
    SampleWexl app(warnings);
    const ConnectionGlance g = app.status();
    EXPECT_EQ(g.phase, Phase::off) << c.what;
    EXPECT_EQ(g.profile, "Default") << c.what;
    const std::string path = root.container() + "/sample-wexl.json";
    EXPECT_NE(warnings.str().find("wexl: the sample state in " + path + " cannot be read ("), std::string::npos)
        << c.what << ": " << warnings.str();
    // An empty reason is found in any text, so those rows check the fixed wording alone.
    EXPECT_NE(warnings.str().find(c.reason), std::string::npos) << c.what << ": " << warnings.str();
    EXPECT_NE(warnings.str().find("it was moved to " + path + ".corrupt and a fresh state begins"), std::string::npos)
        << warnings.str();
    // The file is kept byte for byte, so nothing of the user's state is lost in the recovery.
    EXPECT_EQ(testing::readFile(path + ".corrupt"), c.contents) << c.what;
    // The fresh state is saved, so the next run reads it without a word.
    std::ostringstream quiet;
    // Profile ids are part of the comparison. They would differ if the second object had begun a
    // fresh state of its own instead of reading the saved one.
    EXPECT_EQ(SampleWexl(quiet).profiles(), app.profiles());
    EXPECT_EQ(quiet.str(), "") << c.what;
  }

  // A second recovery keeps the first file set aside.
  writeState(statePath(), "first");
  SampleWexl(warnings_).status();
  testing::writeFile(statePath(), "second");
  SampleWexl(warnings_).status();
  EXPECT_EQ(testing::readFile(statePath() + ".corrupt"), "first");
  EXPECT_EQ(testing::readFile(statePath() + ".corrupt-2"), "second");

  // A directory in the state's place is set aside too.
  std::filesystem::remove(statePath());
  // The recoveries above left a regular file here, so it has to go before a directory can take its
  // place.
  std::filesystem::create_directory(statePath());
  EXPECT_EQ(SampleWexl(warnings_).status().phase, Phase::off);
  EXPECT_TRUE(std::filesystem::is_regular_file(statePath()));
}

// Once ".corrupt" to ".corrupt-999" were taken, every later set-aside overwrote ".corrupt-999"; each
// set-aside now takes a name of its own.
TEST_F(SampleWexlTest, EverySetAsideKeepsItsOwnName) {
  const std::string aside = statePath() + ".corrupt";
  writeState(aside, "set aside 1");
  // Fills the names from "-2" to "-999"; the first one carries no number. The next free name is
  // therefore "-1000".
  for (int n = 2; n <= 999; ++n) testing::writeFile(aside + "-" + std::to_string(n), "set aside " + std::to_string(n));
  // Two rounds, since one could not tell a name that counts on from a last name used again and
  // again: the second has to reach "-1001".
  for (const char* newer : {"newer", "newest"}) {
    writeState(statePath(), newer);
    EXPECT_EQ(SampleWexl(warnings_).status().phase, Phase::off);
  }
  EXPECT_EQ(testing::readFile(aside), "set aside 1");
  for (int n = 2; n <= 999; ++n) {
    ASSERT_EQ(testing::readFile(aside + "-" + std::to_string(n)), "set aside " + std::to_string(n)) << n;
  }
  EXPECT_EQ(testing::readFile(aside + "-1000"), "newer");
  EXPECT_EQ(testing::readFile(aside + "-1001"), "newest");
  EXPECT_NE(warnings_.str().find("it was moved to " + aside + "-1001 and a fresh state begins"), std::string::npos)
      << warnings_.str();
}

TEST_F(SampleWexlTest, AStateWithUnknownKeysAndMissingOnesStillReads) {
  const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  // Holds keys and a profile the app does not know, one with an id that is not even text, and
  // lacks the tailnet accounts and the other profiles. Unknown parts are passed over and missing
  // ones filled in. Contrast the case above, where the profile in use is the unknown one and the
  // whole file is set aside.
  writeState(statePath(), R"({"version":1,"future":[1,2],"profiles":{"work":{"id":")" + id +
                              R"(","picks":{"Proxy":"🇨🇦 Toronto"}},"retired":{"id":3}},"profileInUse":"work",)"
                              R"("mode":"direct","exitNode":{"account":"tsA7Rivera","peer":"nDZtciwKCNTRL","on":true},)"
                              R"("connection":{"phase":"off","session":")" +
                              id + R"(","began":1,"phaseSince":1,"revision":7}})");
  SampleWexl app(warnings_);
  // The id comes from the file. Had the app made a new one, shortcuts that store profile ids would
  // no longer find theirs.
  EXPECT_EQ(profileNamed(app, "Work"), ProfileEntity(*fnd::UUID::fromString(id), "Work", true));
  EXPECT_EQ(groupNamed(app.proxyGroups(), "Proxy").picked(), "Toronto");
  EXPECT_EQ(app.status().mode, WexlMode::direct);
  EXPECT_EQ(app.tailnetAccounts().size(), 3u);
  // Peers are stable, so an exit node chosen long ago is still the same device.
  EXPECT_EQ(app.status().tailnetExit, (ConnectionGlance::TailnetExit{"vps-frankfurt", true}));
  EXPECT_EQ(unexpectedWarnings(), "");
}

// Five threads change different parts of one state file at the same time. If a writer read the
// file outside the lock it writes under, it would put back old values of the others, and a refresh
// or a pick would be missing at the end.
TEST_F(SampleWexlTest, ConcurrentWritersLoseNothing) {
  SampleWexl(warnings_).connect();
  constexpr int kRounds = 60;
  const std::vector<std::pair<std::string, std::vector<std::string>>> picks = {
      {"Proxy", {"🇬🇧 London", "🇭🇰 Hong Kong"}},
      {"Fleet", {"🇯🇵 Tokyo 0001", "🇺🇸 Seattle 0002"}},
  };
  std::vector<std::thread> threads;
  for (int refresher = 0; refresher < 2; ++refresher) {
    threads.emplace_back([&] {
      // Each thread has an app object of its own, as separate programs would, so nothing but the
      // files links them.
      SampleWexl app(warnings_);
      for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(app.refresh());
    });
  }
  for (const auto& [group, names] : picks) {
    // The names are captured as copies, because the threads go on running after the loop has moved
    // to its next entry.
    threads.emplace_back([&, group = group, names = names] {
      SampleWexl app(warnings_);
      // The rounds run from 0 to 59, so the last one is odd and picks the second name. The same
      // goes for the mode below, which ends at global. An odd number of rounds would turn the
      // expected results round.
      for (int i = 0; i < kRounds; ++i) app.selectProxy(names[static_cast<std::size_t>(i) % names.size()], group);
    });
  }
  threads.emplace_back([&] {
    SampleWexl app(warnings_);
    for (int i = 0; i < kRounds; ++i) app.setMode(i % 2 ? WexlMode::global : WexlMode::direct);
  });
  for (std::thread& t : threads) t.join();

  // Every refresh counted, the last pick of each group and the last mode kept.
  SampleWexl app(warnings_);
  // Connecting left revision 2, and two threads refreshed 60 times each: 122. A lower number means
  // that a refresh was overwritten.
  EXPECT_EQ(record().revision, 2u + 2 * kRounds);
  const std::vector<ProxyGroupEntity> groups = app.proxyGroups();
  EXPECT_EQ(groupNamed(groups, "Proxy").picked(), "Hong Kong");
  EXPECT_EQ(groupNamed(groups, "Fleet").picked(), "Seattle 0002");
  EXPECT_EQ(app.status().mode, WexlMode::global);
  EXPECT_EQ(app.status().phase, Phase::on);
  EXPECT_EQ(unexpectedWarnings(), "");
}

// The real program in a child process, its output in files.
class Child {
 public:
  // Output goes to files and not to pipes, so the child cannot block on a full pipe that nobody
  // reads, and its errors can be read while it runs.
  explicit Child(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (io_.path() + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (io_.path() + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    // posix_spawn takes pointers to non-const characters but does not change them. The strings
    // belong to the caller and live until the call returns.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Looks for the program at exactly args[0], without searching the PATH. It reports a failure
    // through its return value and not through errno, so that is what is checked.
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  // Ends a child that a failed check left running, and reaps it so that no zombie stays. The test
  // on pid_ matters: kill() takes -1 to mean all the processes it may signal.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would hold the same process id, and two destructors would kill and reap it.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // To be called before wait() has returned a status. After that pid_ is -1, which no longer names
  // this child.
  void signal(int number) const { ::kill(pid_, number); }
  // The exit status, -1 when killed by a signal, none when it has not ended by `deadline`.
  std::optional<int> wait(std::chrono::steady_clock::duration deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped, and its number may be given to another process. Forgetting it keeps
        // the destructor from touching that one.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  std::string err() const { return testing::readFile(io_.path() + "/err"); }

 private:
  testing::TemporaryDirectory io_;
  pid_t pid_ = -1;
};

// Polls the status record until `done` holds for it, for at most ten seconds.
bool waitForRecord(const std::function<bool(const TunnelStatus::Snapshot&)>& done) {
  // On the steady clock, so a change of the system's time neither shortens nor stretches the wait.
  // A report without a snapshot counts as not yet, and the polling goes on.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    const TunnelStatus::Store::Report report = TunnelStatus::shared()->report();
    if (report.snapshot() && done(*report.snapshot())) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Runs `wexl serve` beside the app in three stretches: idle while off, refreshing while a session
// runs, and quiet after SIGTERM.
TEST_F(SampleWexlTest, ServeKeepsARunningSessionFreshUntilTerminated) {
  SampleWexl app(warnings_);
  app.connect();
  app.disconnect();
  const TunnelStatus::Snapshot idle = record();
  Child serve({WEXL_PROGRAM, "serve", "--interval", "0.2"});

  // While off it writes nothing.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(record(), idle);

  app.connect();
  const TunnelStatus::Snapshot started = record();
  // Three more revisions than at the start can come only from the child, since this process does
  // not refresh.
  ASSERT_TRUE(waitForRecord([&](const TunnelStatus::Snapshot& s) { return s.revision >= started.revision + 3; }))
      << serve.err();
  const TunnelStatus::Snapshot fresh = record();
  EXPECT_EQ(fresh.session.id, started.session.id);
  EXPECT_EQ(fresh.phase, TunnelStatus::Phase::running);
  EXPECT_EQ(fresh.since, started.since);
  EXPECT_GT(fresh.at, started.at);
  EXPECT_GT(fresh.traffic->down, started.traffic->down);
  EXPECT_EQ(ConnectionGlance::current().get().phase, Phase::on);

  serve.signal(SIGTERM);
  EXPECT_EQ(serve.wait(10s), 0) << serve.err();
  EXPECT_EQ(serve.err(), "");
  // Stopped refreshing; the session is left as it was.
  const TunnelStatus::Snapshot last = record();
  // More than two intervals, enough to notice a refresh made after the program had ended.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(record(), last);
  EXPECT_EQ(app.status().phase, Phase::on);
}

TEST_F(SampleWexlTest, ServeStopsOnInterruptToo) {
  SampleWexl(warnings_).connect();
  const std::uint64_t started = record().revision;
  Child serve({WEXL_PROGRAM, "serve", "--interval", "0.1"});
  // Waits for a first refresh before the signal is sent. An interrupt that came before serve was
  // ready for it would kill the process, and wait() would give -1 instead of 0.
  ASSERT_TRUE(waitForRecord([&](const TunnelStatus::Snapshot& s) { return s.revision > started; }));  // it runs
  serve.signal(SIGINT);
  EXPECT_EQ(serve.wait(10s), 0) << serve.err();
}

TEST_F(SampleWexlTest, ServeChecksItsArguments) {
  const struct {
    std::vector<const char*> args;
    int status;
    const char* output;
  } cases[] = {
      {{"serve", "--help"}, 0, "--interval"},
      {{"serve", "--interval", "0.05"}, 2, "--interval: 0.05 is out of range; give a number from 0.1 to 60"},
      {{"serve", "--interval", "61"}, 2, "--interval: 61 is out of range"},
      {{"serve", "--interval", "soon"}, 2, "--interval: \u201Csoon\u201D is not a number"},
      {{"serve", "extra"}, 2, "wexl serve: unexpected argument \u201C" "extra\u201D"},
      {{"serve", "--idle-exit", "0.5"}, 2, "--idle-exit: 0.5 is out of range; give a number from 1 to 86400"},
      {{"serve", "--idle-exit", "later"}, 2, "--idle-exit: \u201Clater\u201D is not a number"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"wexl"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(app::runCommand(static_cast<int>(argv.size()), argv.data(), in, out, err), c.status) << c.args.back();
    EXPECT_NE((out.str() + err.str()).find(c.output), std::string::npos) << out.str() << err.str();
  }
  std::ostringstream out, err;
  EXPECT_EQ(app::serve(app::ServeOptions{.interval = std::nan("")}, out, err), 1);
  EXPECT_EQ(err.str(), "wexl serve: the interval must be between 0.1 and 60 seconds\n");
}

}  // namespace
}  // namespace wexl
