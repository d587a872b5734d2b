/*
 * Checks what the connection intents do when performed: which call each makes on the app's
 * control, and how the returned glance becomes a dialog, a card and, for the status intent, a
 * value. The control is a strict mock found through the dependency registry, so a call without an
 * expectation fails the test. A fixed clock from the same registry decides whether the status
 * file's session is live and how times are worded. Expectations must be set before perform(), and
 * in loops they are verified and cleared after each row. The last tests cover the entity, the
 * card's text and the declared defaults without performing an intent.
 */
#include "WexlIntents/ConnectionIntents.h"

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <Foundation/Clock.h>
#include <Foundation/Locale.h>
#include <Foundation/TimeZone.h>

#include "support/MockControl.h"
#include "support/ScopedLocale.h"
#include "Shared/TunnelStatus.h"
#include "ConnectionSnippet.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using ::testing::InSequence;
using ::testing::Return;
using ::testing::StrictMock;
using ::testing::Throw;
using Phase = ConnectionGlance::Phase;

// The control with `toggle` scripted too, so that a test sees the toggle itself rather than the
// default's status-then-switch calls.
class ToggleControl : public MockControl {
 public:
  MOCK_METHOD(ConnectionGlance, toggle, (), (override));
};

// An error of the app's own, to see that failures arrive unchanged.
class AppError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// 09:41 on 5 March 2026 in New York, and an hour later.
const fnd::Date kMorning{794414460};
const fnd::Date kLater = kMorning + 3600;

// The id is fixed because the control is asked for a profile by id, and the expectations match on
// it.
const ProfileEntity kHome{*fnd::UUID::fromString("6F1C2E0A-3B4D-4E5F-8A9B-0C1D2E3F4A5B"), "Home", false};

// Carries no start and no traffic, so either one seen in a result must have been added from the
// status file.
ConnectionGlance onThroughTokyo() {
  return ConnectionGlance{.phase = Phase::on,
                          .profile = "Home",
                          .mode = WexlMode::global,
                          .exit = ConnectionGlance::Exit{"Tokyo", "Proxy"}};
}

// Leaves the exit unset and uses global mode, which differs from the default rule mode, so a mode
// that is dropped on the way shows up.
ConnectionGlance offWithProfile(std::string profile) {
  return ConnectionGlance{.phase = Phase::off, .profile = std::move(profile), .mode = WexlMode::global};
}

// Returns a reference into the result, so keep the result in a variable for as long as the snippet
// is used. The name is checked before the cast because it makes a clearer message than a failed
// any_cast, and throwing ends a test even from a function that returns a value.
const ConnectionSnippet& snippetOf(const ai::IntentResult& result) {
  if (!result.snippet) throw std::logic_error("no snippet");
  if (result.snippet->typeName != "ConnectionSnippet") throw std::logic_error("snippet " + result.snippet->typeName);
  return std::any_cast<const ConnectionSnippet&>(result.snippet->value);
}

// A strict control registered as the app's, a clock fixed an hour after the morning, English in New
// York, and an empty app group container (no status file until a test writes one).
class ConnectionIntents : public testing::MockControlTest<ToggleControl> {
 protected:
  ConnectionIntents() : clock_(std::make_shared<fnd::FixedClock>(kLater)) {
    // The registry is shared by the whole process and keeps the same clock object as clock_, so a
    // later clock_->set() is seen by the intents at once.
    ai::AppDependencyManager::shared().add<fnd::Clock>(clock_);
  }
  // Keeps the clock from leaking into the next test. It also runs after a test that has already
  // removed the clock, so removing twice has to be harmless.
  ~ConnectionIntents() override { ai::AppDependencyManager::shared().remove<fnd::Clock>(); }

  // A running session written a second before the clock's now, connected since 09:41 on the morning.
  void writeRunning(TunnelStatus::Traffic traffic) {
    // The file can be written only once its container exists. ASSERT returns from this helper
    // alone, so after a failure here the test goes on without a record.
    ASSERT_TRUE(TunnelStatus::shared().has_value()) << "the lookup creates the container";
    const fnd::Date now = clock_->now();
    // The record is always 1 s old by clock_, but the start is always kMorning. Move the clock
    // before calling this if the record has to be live at another time.
    TunnelStatus::Snapshot s{.session = {.id = fnd::UUID()},
                             .revision = 3,
                             .phase = TunnelStatus::Phase::running,
                             .since = kMorning,
                             .at = now - 1,
                             .traffic = traffic};
    testing::writeFile(root_.statusPath(), std::string(fnd::stringView(TunnelStatus::encodeSnapshot(s))));
  }

  // The expected texts contain local times such as 9:41, which depend on the zone. It is set here
  // so that they do not vary with the machine.
  testing::ScopedTimeZone zone_{fnd::TimeZone("America/New_York")};
  testing::AppGroupRoot root_;
  std::shared_ptr<fnd::FixedClock> clock_;
};

enum class Call { status, connect, disconnect, toggle };

// WillOnce asks for exactly one call, and the strict mock refuses the other three. Together they
// make sure that the intent does this and nothing else.
void expectOnly(ToggleControl& control, Call call, const ConnectionGlance& returned) {
  switch (call) {
    case Call::status: EXPECT_CALL(control, status()).WillOnce(Return(returned)); break;
    case Call::connect: EXPECT_CALL(control, connect()).WillOnce(Return(returned)); break;
    case Call::disconnect: EXPECT_CALL(control, disconnect()).WillOnce(Return(returned)); break;
    case Call::toggle: EXPECT_CALL(control, toggle()).WillOnce(Return(returned)); break;
  }
}

void expectFailure(ToggleControl& control, Call call) {
  switch (call) {
    // There is no failing status to script, so the failure test skips that row before it gets
    // here. FAIL catches a new caller that forgets to.
    case Call::status: FAIL() << "status cannot fail"; break;
    case Call::connect: EXPECT_CALL(control, connect()).WillOnce(Throw(AppError("VPN permission missing"))); break;
    case Call::disconnect:
      EXPECT_CALL(control, disconnect()).WillOnce(Throw(AppError("VPN permission missing")));
      break;
    case Call::toggle: EXPECT_CALL(control, toggle()).WillOnce(Throw(AppError("VPN permission missing"))); break;
  }
}

struct IntentRow {
  const char* name;
  // A factory and not an intent, so each test performs a fresh one and no state carries over from
  // row to row or test to test.
  std::function<std::unique_ptr<ai::AnyIntent>()> make;
  Call call;
  bool answers;  // a dialog and a card, or an empty result
};

std::vector<IntentRow> oneCallIntents() {
  // Builds the intent from statusKnown alone and fills in the value afterwards, as happens when
  // the value arrives separately. The last two rows of the table use the constructor that takes
  // both.
  const auto set = [](std::optional<bool> value, bool statusKnown) {
    // Captures by copy because the returned function outlives this call's arguments.
    return [=]() -> std::unique_ptr<ai::AnyIntent> {
      auto intent = std::make_unique<SetConnectionIntent>(statusKnown);
      intent->value = value;
      return intent;
    };
  };
  // With a known status the value chooses between connect and disconnect. With an unknown one the
  // intent toggles whatever the value is, even if it is unset, so "Set on, unknown" and "Set off,
  // unknown" expect the same call.
  return {
      {"Connect", [] { return std::make_unique<ConnectIntent>(); }, Call::connect, true},
      {"Disconnect", [] { return std::make_unique<DisconnectIntent>(); }, Call::disconnect, true},
      {"Toggle", [] { return std::make_unique<ToggleConnectionIntent>(); }, Call::toggle, true},
      {"GetStatus", [] { return std::make_unique<GetConnectionStatusIntent>(); }, Call::status, true},
      {"Set on, known", set(true, true), Call::connect, false},
      {"Set off, known", set(false, true), Call::disconnect, false},
      {"Set on, unknown", set(true, false), Call::toggle, false},
      {"Set off, unknown", set(false, false), Call::toggle, false},
      {"Set unset, unknown", set(std::nullopt, false), Call::toggle, false},
      {"Set(on: true, statusKnown: true)", [] { return std::make_unique<SetConnectionIntent>(true, true); },
       Call::connect, false},
      {"Set(on: false, statusKnown: false)", [] { return std::make_unique<SetConnectionIntent>(false, false); },
       Call::toggle, false},
  };
}

TEST_F(ConnectionIntents, EachIntentMakesItsOneCall) {
  for (const IntentRow& row : oneCallIntents()) {
    SCOPED_TRACE(row.name);
    const ConnectionGlance returned = onThroughTokyo();
    expectOnly(control(), row.call, returned);
    const ai::IntentResult result = row.make()->perform();
    if (row.answers) {
      EXPECT_EQ(result.dialog, returned.sentence());
      // The fixture's container holds no record in this test, so the card has to show exactly the
      // glance that the control returned.
      EXPECT_EQ(snippetOf(result).glance, returned) << "no status file: nothing added";
    } else {
      EXPECT_TRUE(result.isEmpty());
    }
    ::testing::Mock::VerifyAndClearExpectations(&control());
  }
}

TEST_F(ConnectionIntents, FailuresPassThroughUnchanged) {
  for (const IntentRow& row : oneCallIntents()) {
    // expectFailure() has no case for status, so its row is left out.
    if (row.call == Call::status) continue;
    SCOPED_TRACE(row.name);
    expectFailure(control(), row.call);
    try {
      row.make()->perform();
      // ADD_FAILURE lets the loop go on, so one intent that swallows the error does not hide the
      // results of the others. An error of another type is not caught and fails the test.
      ADD_FAILURE() << "perform returned";
    } catch (const AppError& e) {
      EXPECT_STREQ(e.what(), "VPN permission missing");
    }
    ::testing::Mock::VerifyAndClearExpectations(&control());
  }
}

TEST_F(ConnectionIntents, ApplyUsesTheControlGivenAndDiscardsTheGlance) {
  ai::AppDependencyManager::shared().remove<WexlControl>();  // apply must not need the registered one
  // Lives only in this test and is passed in directly. With the registered control gone, a lookup
  // inside apply() could not find one to call.
  StrictMock<ToggleControl> other;
  EXPECT_CALL(other, disconnect()).WillOnce(Return(offWithProfile("Home")));
  SetConnectionIntent(false, true).apply(other);
  EXPECT_CALL(other, toggle()).WillOnce(Throw(AppError("busy")));
  // The value is true, but the status is not known, so toggle is called and not connect. Its error
  // passes through apply() as it does through perform().
  EXPECT_THROW(SetConnectionIntent(true, false).apply(other), AppError);
}

TEST_F(ConnectionIntents, TheControlsIntentActsOnTheValueTheSystemSets) {
  const ai::IntentInfo info = SetConnectionIntent::typeInfo();
  const ai::ParameterInfo* value = info.parameter("value");
  ASSERT_NE(value, nullptr);
  for (const auto& [text, call] : {std::pair{"true", Call::connect}, std::pair{"false", Call::disconnect}}) {
    SCOPED_TRACE(text);
    // The single argument is statusKnown and not the value, which is still unset until the next
    // line fills it in from text.
    SetConnectionIntent intent(true);
    value->setFromText(intent, text);
    expectOnly(control(), call, offWithProfile("Home"));
    EXPECT_TRUE(intent.perform().isEmpty());
    ::testing::Mock::VerifyAndClearExpectations(&control());
  }
  // Known status without a value is a missing parameter, and the app is not asked.
  EXPECT_THROW(SetConnectionIntent(true).perform(), ai::ParameterError);
  std::unique_ptr<ai::AnyIntent> made = info.make();
  EXPECT_THROW(made->perform(), ai::ParameterError) << "the empty intent knows the status, needs a value";
}

TEST_F(ConnectionIntents, ConnectSwitchesToTheProfileFirst) {
  {
    InSequence order;
    // Only the id is passed on, and the switch has to come before connect(): in the other order
    // the tunnel would start with the profile used before. InSequence fails the test if the calls
    // are swapped.
    EXPECT_CALL(control(), useProfile(kHome.id())).WillOnce(Return(ProfileEntity(kHome.id(), "Home", true)));
    EXPECT_CALL(control(), connect()).WillOnce(Return(onThroughTokyo()));
  }
  const ai::IntentResult result = ConnectIntent(kHome).perform();
  EXPECT_EQ(result.dialog, "Wexl is connected through Tokyo in Global mode.");
}

TEST_F(ConnectionIntents, ConnectWhoseProfileSwitchFailsNeverConnects) {
  // connect() has no expectation, so calling it after the failed switch would fail the test. Going
  // on would connect through a profile that the user did not ask for.
  EXPECT_CALL(control(), useProfile(kHome.id())).WillOnce(Throw(AppError("No such profile")));
  try {
    ConnectIntent(kHome).perform();
    FAIL() << "perform returned";
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "No such profile");
  }
}

TEST_F(ConnectionIntents, ALiveSessionIsAddedExceptOnDisconnect) {
  // Written once for all rows. The clock stands still, so the record stays 1 s old throughout and
  // only the intent makes the difference.
  writeRunning(TunnelStatus::Traffic{.up = 48000000, .down = 1310000000});
  struct Row {
    const char* name;
    std::function<ai::IntentResult()> perform;
    Call call;
    bool added;
  };
  const Row rows[] = {
      {"Connect", [] { return ConnectIntent().perform(); }, Call::connect, true},
      {"Toggle", [] { return ToggleConnectionIntent().perform(); }, Call::toggle, true},
      {"GetStatus", [] { return GetConnectionStatusIntent().perform(); }, Call::status, true},
      {"Disconnect", [] { return DisconnectIntent().perform(); }, Call::disconnect, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Even an on glance from disconnect (the app still stopping) is shown as returned.
    expectOnly(control(), row.call, onThroughTokyo());
    const ai::IntentResult result = row.perform();
    EXPECT_EQ(result.dialog, "Wexl is connected through Tokyo in Global mode.");
    const ConnectionGlance& shown = snippetOf(result).glance;
    if (row.added) {
      EXPECT_EQ(shown.since, kMorning);
      EXPECT_EQ(shown.traffic, (ConnectionGlance::Traffic{.upBytes = 48000000, .downBytes = 1310000000}));
      // Sizes are counted in steps of 1024 and shortened: 1310000000 / 1024^3 is about 1.22 GB,
      // and 48000000 / 1024^2 is about 45.8 MB.
      EXPECT_EQ(result.snippet->text,
                "Tokyo \u00B7 Proxy \u00B7 Global\nConnected since 9:41\u202FAM\nDown 1.22 GB \u00B7 Up 45.8 MB");
    } else {
      // Adding the session here would show a running time on the answer to a disconnect, so the
      // glance must stay as the control gave it.
      EXPECT_EQ(shown, onThroughTokyo());
      EXPECT_EQ(result.snippet->text, "Tokyo \u00B7 Proxy \u00B7 Global");
    }
    ::testing::Mock::VerifyAndClearExpectations(&control());
  }
}

TEST_F(ConnectionIntents, ALiveRecordNeverTurnsAnotherGlanceOn) {
  writeRunning(TunnelStatus::Traffic{.up = 1, .down = 2});
  // The record says running while the control says off. The control's answer wins: neither the
  // phase nor the start or traffic is taken from the file.
  EXPECT_CALL(control(), status()).WillOnce(Return(offWithProfile("Home")));
  const ai::IntentResult result = GetConnectionStatusIntent().perform();
  EXPECT_EQ(snippetOf(result).glance, offWithProfile("Home"));
  EXPECT_EQ(result.dialog, "Wexl is off.");
}

TEST_F(ConnectionIntents, TheRegisteredClockJudgesTheRecordAndWordsTheCard) {
  writeRunning(TunnelStatus::Traffic{.up = 1, .down = 2});
  ConnectionGlance warned = onThroughTokyo();
  warned.warning = "DNS is slow";
  warned.warningSeen = kMorning;
  struct Row {
    const char* name;
    double later;  // seconds the clock moves on from the hour after the morning
    bool added;
    const char* firstLine;
  };
  // The record is dated 1 s before kLater, so moving on by 119 s makes it 120 s old, the first age
  // that is stale. The warning belongs to the glance and stays when the session goes. Its time
  // gains a date once the clock has reached another day.
  for (const Row& row : {Row{"a second after the record", 0, true, "Tokyo \u00B7 9:41\u202FAM \u00B7 DNS is slow"},
                         Row{"when the record turns stale", 119, false, "Tokyo \u00B7 9:41\u202FAM \u00B7 DNS is slow"},
                         Row{"a day later", 86400, false, "Tokyo \u00B7 Mar 5, 9:41\u202FAM \u00B7 DNS is slow"}}) {
    SCOPED_TRACE(row.name);
    clock_->set(kLater + row.later);
    EXPECT_CALL(control(), status()).WillOnce(Return(warned));
    const ai::IntentResult result = GetConnectionStatusIntent().perform();
    EXPECT_EQ(snippetOf(result).glance.since.has_value(), row.added);
    // A text without a line break gives npos, and substr then returns all of it, so this works for
    // cards of one line too.
    EXPECT_EQ(result.snippet->text.substr(0, result.snippet->text.find('\n')), row.firstLine);
    ::testing::Mock::VerifyAndClearExpectations(&control());
  }
}

TEST_F(ConnectionIntents, WithoutARegisteredClockTheSystemClockIsNow) {
  ai::AppDependencyManager::shared().remove<fnd::Clock>();
  // writeRunning() still dates the record by clock_, although the intents can no longer find that
  // clock. Setting it to the system's time first makes the record live for an intent that falls
  // back to the system clock.
  clock_->set(fnd::Clock::system().now());
  writeRunning(TunnelStatus::Traffic{.up = 1, .down = 2});
  clock_->set(kLater);  // no longer consulted
  EXPECT_CALL(control(), toggle()).WillOnce(Return(onThroughTokyo()));
  const ai::IntentResult result = ToggleConnectionIntent().perform();
  // Had the intent still used clock_, now back at kLater, the record would not have been 1 s old
  // and no start would have been added.
  EXPECT_EQ(snippetOf(result).glance.since, kMorning) << "the record is live by the system clock";
}

TEST_F(ConnectionIntents, StatusOfAnOffGlance) {
  EXPECT_CALL(control(), status()).WillOnce(Return(offWithProfile("Home")));
  const ai::IntentResult result = GetConnectionStatusIntent().perform();
  ASSERT_TRUE(result.value.has_value());
  const auto& entity = std::any_cast<const ConnectionStatusEntity&>(result.value->value);
  EXPECT_FALSE(entity.connected());
  EXPECT_EQ(entity.state(), "Off");
  EXPECT_EQ(entity.profile(), "Home");
  EXPECT_EQ(entity.mode(), WexlMode::global);
  EXPECT_EQ(entity.exit(), "");
  EXPECT_FALSE(entity.sessionStarted().has_value());
  EXPECT_EQ(entity.downloadedBytes(), 0);
  EXPECT_EQ(entity.uploadedBytes(), 0);

  EXPECT_EQ(result.value->type.name, "Wexl Status");
  EXPECT_EQ(result.value->display, (ai::DisplayRepresentation{"Off", "Home"}));
  using Properties = std::vector<std::pair<std::string, std::string>>;
  // The order is part of the check. Values without content become empty strings, but byte counts
  // become 0, and the booleans and the mode are put into words.
  EXPECT_EQ(result.value->properties, (Properties{{"Connected", "No"},
                                                  {"State", "Off"},
                                                  {"Profile", "Home"},
                                                  {"Mode", "Global"},
                                                  {"Exit", ""},
                                                  {"Session Started", ""},
                                                  {"Downloaded Bytes", "0"},
                                                  {"Uploaded Bytes", "0"}}));
  EXPECT_EQ(result.dialog, "Wexl is off.");
  EXPECT_EQ(result.snippet->text, "Off \u00B7 Next start \u00B7 Global mode");
}

TEST_F(ConnectionIntents, StatusOfALiveSession) {
  writeRunning(TunnelStatus::Traffic{.up = 48000000, .down = 1310000000});
  EXPECT_CALL(control(), status()).WillOnce(Return(onThroughTokyo()));
  const ai::IntentResult result = GetConnectionStatusIntent().perform();
  ASSERT_TRUE(result.value.has_value());
  const auto& entity = std::any_cast<const ConnectionStatusEntity&>(result.value->value);
  EXPECT_EQ(entity.sessionStarted(), kMorning);
  using Properties = std::vector<std::pair<std::string, std::string>>;
  // Unlike the card, which shows just 9:41 on the same day, the property names the date as well.
  // Byte counts are given in full here and not as rounded sizes.
  EXPECT_EQ(result.value->properties, (Properties{{"Connected", "Yes"},
                                                  {"State", "Connected"},
                                                  {"Profile", "Home"},
                                                  {"Mode", "Global"},
                                                  {"Exit", "Tokyo"},
                                                  {"Session Started", "Mar 5, 9:41\u202FAM"},
                                                  {"Downloaded Bytes", "1310000000"},
                                                  {"Uploaded Bytes", "48000000"}}));
  EXPECT_EQ(result.value->display, (ai::DisplayRepresentation{"Connected", "Tokyo \u00B7 Global"}));
}

TEST_F(ConnectionIntents, EntityFromGlances) {
  struct Row {
    const char* name;
    ConnectionGlance glance;
    bool connected;
    const char* state;
    const char* exit;
    ai::DisplayRepresentation display;
  };
  ConnectionGlance direct = onThroughTokyo();
  direct.mode = WexlMode::direct;
  // The glance still has its exit while connecting, but the entity reports one only when
  // connected, so the row below expects an empty exit and the profile as subtitle.
  ConnectionGlance connecting = onThroughTokyo();
  connecting.phase = Phase::connecting;
  ConnectionGlance onWithoutExit = onThroughTokyo();
  onWithoutExit.exit.reset();
  // The subtitle is the exit and mode when connected with an exit, and otherwise the profile,
  // which may be empty. Direct mode still names the exit here, although the spoken sentence leaves
  // it out.
  const Row rows[] = {
      {"on, global, Tokyo", onThroughTokyo(), true, "Connected", "Tokyo", {"Connected", "Tokyo \u00B7 Global"}},
      {"on, direct", direct, true, "Connected", "Tokyo", {"Connected", "Tokyo \u00B7 Direct"}},
      {"on, no exit", onWithoutExit, true, "Connected", "", {"Connected", "Home"}},
      {"connecting with an exit", connecting, false, "Connecting\u2026", "", {"Connecting\u2026", "Home"}},
      {"off", offWithProfile("Home"), false, "Off", "", {"Off", "Home"}},
      {"off, no profile", offWithProfile(""), false, "Off", "", {"Off", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ConnectionStatusEntity entity(row.glance);
    EXPECT_EQ(entity.connected(), row.connected);
    EXPECT_EQ(entity.state(), row.state);
    EXPECT_EQ(entity.profile(), row.glance.profile);
    EXPECT_EQ(entity.mode(), row.glance.mode);
    EXPECT_EQ(entity.exit(), row.exit);
    EXPECT_EQ(entity.displayRepresentation(), row.display);
  }
}

TEST_F(ConnectionIntents, EntityByteCountsAreClampedToTheLargestSignedValue) {
  // One more than the largest signed 64-bit value. Converted without a limit it would turn
  // negative, so the rows test the last value that fits, the first that does not, and the largest
  // unsigned one.
  constexpr std::uint64_t kTwo63 = std::uint64_t{1} << 63;
  struct Row {
    std::uint64_t bytes;
    std::int64_t shown;
  };
  for (Row row : {Row{0, 0}, Row{kTwo63 - 1, kLargest}, Row{kTwo63, kLargest},
                  Row{std::numeric_limits<std::uint64_t>::max(), kLargest}, Row{1310000000, 1310000000}}) {
    SCOPED_TRACE(row.bytes);
    ConnectionGlance g = onThroughTokyo();
    g.traffic = ConnectionGlance::Traffic{.upBytes = row.bytes, .downBytes = row.bytes};
    const ConnectionStatusEntity entity(g);
    EXPECT_EQ(entity.downloadedBytes(), row.shown);
    EXPECT_EQ(entity.uploadedBytes(), row.shown);
  }
  ConnectionGlance mixed = onThroughTokyo();
  // Only the download is too large, which shows that each count is limited on its own. The indexes
  // 6 and 7 below follow the order of the property list in the status tests.
  mixed.traffic = ConnectionGlance::Traffic{.upBytes = 7, .downBytes = kTwo63 + 5};
  const ai::ResultValue value = resultValue(ConnectionStatusEntity(mixed));
  EXPECT_EQ(value.properties.at(6), (std::pair<std::string, std::string>{"Downloaded Bytes", "9223372036854775807"}));
  EXPECT_EQ(value.properties.at(7), (std::pair<std::string, std::string>{"Uploaded Bytes", "7"}));
}

TEST_F(ConnectionIntents, EmptyEntity) {
  const ConnectionStatusEntity entity;
  EXPECT_FALSE(entity.connected());
  EXPECT_EQ(entity.state(), "");
  EXPECT_EQ(entity.profile(), "");
  EXPECT_EQ(entity.exit(), "");
  // Rule is the mode of an entity that was never given a glance, the same one that an empty glance
  // has.
  EXPECT_EQ(entity.mode(), WexlMode::rule);
  EXPECT_FALSE(entity.sessionStarted().has_value());
  EXPECT_EQ(entity.downloadedBytes(), 0);
  EXPECT_EQ(entity.uploadedBytes(), 0);
}

TEST_F(ConnectionIntents, TheDialogIsTheGlancesSentence) {
  ConnectionGlance unavailable = offWithProfile("Home");
  unavailable.phase = Phase::unavailable;
  // This glance still has Tokyo as its exit. The sentence must leave it out in direct mode, while
  // the card's glance keeps it.
  ConnectionGlance direct = onThroughTokyo();
  direct.mode = WexlMode::direct;
  for (const auto& [glance, sentence] :
       {std::pair{offWithProfile("Home"), "Wexl is off."},
        std::pair{unavailable, "Wexl's VPN isn't available. Open Wexl to set it up again."},
        std::pair{direct, "Wexl is connected in Direct mode."}}) {
    SCOPED_TRACE(sentence);
    EXPECT_CALL(control(), toggle()).WillOnce(Return(glance));
    const ai::IntentResult result = ToggleConnectionIntent().perform();
    EXPECT_EQ(result.dialog, sentence);
    EXPECT_EQ(snippetOf(result).glance, glance);
    EXPECT_FALSE(result.value.has_value()) << "only the status intent returns a value";
    ::testing::Mock::VerifyAndClearExpectations(&control());
  }
}

TEST_F(ConnectionIntents, SnippetTextShowsTheSessionOnlyWhileConnected) {
  // An hour, two minutes and five seconds after the start, on the same day in New York, so the
  // card shows the time without a date.
  const fnd::Date now = kMorning + 3725;
  ConnectionGlance on = onThroughTokyo();
  on.since = kMorning;
  // A count of zero is shown as 0 KB and not left out. Only absent traffic, as in
  // onWithoutTraffic, drops the whole line. 2048 bytes make 2 KB.
  on.traffic = ConnectionGlance::Traffic{.upBytes = 0, .downBytes = 2048};
  ConnectionGlance onWithoutTraffic = on;
  onWithoutTraffic.traffic.reset();
  // Copied from the full on glance, so it really has a start and traffic, and the text has to
  // leave them out because of the phase.
  ConnectionGlance connecting = on;  // a starting session carries no time on the card
  connecting.phase = Phase::connecting;
  ConnectionGlance nothing = offWithProfile("");
  nothing.mode = WexlMode::rule;
  nothing.exit.reset();
  for (const auto& [glance, text] : {
           std::pair{on, "Tokyo \u00B7 Proxy \u00B7 Global\nConnected since 9:41\u202FAM\nDown 2 KB \u00B7 Up 0 KB"},
           std::pair{onWithoutTraffic, "Tokyo \u00B7 Proxy \u00B7 Global\nConnected since 9:41\u202FAM"},
           std::pair{connecting, "Connecting\u2026 \u00B7 Tokyo \u00B7 Global"},
           std::pair{nothing, "Off \u00B7 Next start \u00B7 Rule mode"},
       }) {
    EXPECT_EQ(ConnectionSnippet{glance}.text(now), text);
  }
}

// What each intent declares (titles, descriptions, parameters, summaries, attributes) is in the
// intents' listing, compared whole with tests/golden/intents/; here, that the intents' own defaults
// agree with it.
TEST(ConnectionIntentDeclarations, TheIntentsOwnDefaultsAgreeWithWhatTheyDeclare) {
  const ai::IntentInfo set = SetConnectionIntent::typeInfo();
  ASSERT_EQ(set.parameters.size(), 2u);
  // No default means that the value has to be supplied, which is why performing without it throws
  // a ParameterError when the status is known.
  EXPECT_FALSE(set.parameters[0].defaultValue.has_value());
  // Declared defaults are held as text, so this has to be kept in step by hand with the boolean
  // that the empty intent starts with.
  EXPECT_EQ(set.parameters[1].defaultValue, "true");
  const SetConnectionIntent empty;
  EXPECT_EQ(empty.statusKnown, true);
  EXPECT_FALSE(empty.value.has_value());
  EXPECT_FALSE(ConnectIntent().profile.has_value());
  // With one argument, false means that the status is not known, not that the connection should be
  // off. With two, the value comes first and statusKnown second, so adding or dropping an argument
  // changes what the first one means.
  EXPECT_EQ(SetConnectionIntent(false).statusKnown, false);
  EXPECT_FALSE(SetConnectionIntent(false).value.has_value());
  EXPECT_EQ(SetConnectionIntent(true, false).value, true);
  EXPECT_EQ(SetConnectionIntent(true, false).statusKnown, false);
}

}  // namespace
}  // namespace wexl
