/*
 * Checks the words made from a connection glance: titles, lines, sentences, warnings, traffic
 * amounts and the values of the controls. A test builds a glance from phase, mode and exit, sets
 * further fields by hand and compares the resulting text literally. The fixture puts English and
 * New York time in force, and because the wording reads locale and zone on each call, a test can
 * switch either halfway and get other words from the same glance. The present moment is always
 * passed in, as a date or a fixed clock, so no result depends on when the tests run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <Foundation/Clock.h>
#include <Foundation/Locale.h>
#include <Foundation/TimeZone.h>

#include "WexlIntents/ConnectionGlanceWording.h"
#include "WexlIntents/ControlValues.h"
#include "WexlIntents/WexlMode.h"
#include "support/ScopedLocale.h"

namespace wexl {
namespace {

using Phase = ConnectionGlance::Phase;
using Exit = ConnectionGlance::Exit;

// The second string shows in the subline while connected, as in "Proxy · Global"; before that the
// exit's name stands there.
const Exit kTokyo{"Tokyo", "Proxy"};

// 09:41 on 5 March 2026 in New York, and moments around it.
const fnd::Date kSeenMorning{794414460};
// 19,140 seconds after the morning, which is 5 hours 19 minutes, so 15:00 on the same day in New
// York.
const fnd::Date kAfternoon{794433600};
// Exactly 86,400 seconds before the morning, so 09:41 on 4 March.
const fnd::Date kDayBefore{794328060};

// English in New York unless a test says otherwise; the program's own catalogs are in the build tree.
class GlanceWords : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so a locale or zone that one test set with setCurrent
  // is replaced before the next one starts.
  testing::ScopedLocale locale_{fnd::Locale("en_US")};
  testing::ScopedTimeZone zone_{fnd::TimeZone("America/New_York")};
};

// Leaves the profile empty and the remaining fields at their defaults; tests that need stopped,
// needsProxies or a warning set them on the returned value.
ConnectionGlance glance(Phase phase, WexlMode mode, std::optional<Exit> exit = std::nullopt) {
  return ConnectionGlance{.phase = phase, .profile = "", .mode = mode, .exit = exit};
}

TEST_F(GlanceWords, TitleByPhase) {
  struct Row {
    ConnectionGlance g;
    const char* title;
  };
  // Stopped is not a phase of its own: the phase stays off and the flag only changes the word.
  ConnectionGlance stopped = glance(Phase::off, WexlMode::rule);
  stopped.stopped = true;
  for (const Row& row : std::vector<Row>{
           {glance(Phase::off, WexlMode::rule), "Off"},
           {stopped, "Stopped"},
           {glance(Phase::connecting, WexlMode::rule), "Connecting\u2026"},
           {glance(Phase::on, WexlMode::rule), "Connected"},
           {glance(Phase::disconnecting, WexlMode::rule), "Disconnecting\u2026"},
           {glance(Phase::unavailable, WexlMode::rule), "VPN Unavailable"},
           {glance(Phase::unknown, WexlMode::rule), "Status Unavailable"},
       }) {
    EXPECT_EQ(row.g.title(), row.title) << fnd::rawValue(row.g.phase);
  }
}

// headline, subline, stateLine, inline and sentence for the cases the displays meet.
TEST_F(GlanceWords, LinesByPhaseModeAndExit) {
  ConnectionGlance stopped = glance(Phase::off, WexlMode::rule);
  stopped.stopped = true;
  // Has an exit although it needs proxies, to show that the request to add some replaces the line
  // that would name Tokyo.
  ConnectionGlance needsProxies = glance(Phase::off, WexlMode::global, kTokyo);
  needsProxies.needsProxies = true;
  ConnectionGlance connectingHome = glance(Phase::connecting, WexlMode::rule);
  connectingHome.profile = "Home";
  struct Row {
    const char* what;
    ConnectionGlance g;
    const char *headline, *subline, *stateLine, *inlineText, *sentence;
  };
  // The exit is the headline only when connected and not in Direct mode, since Direct uses no
  // proxy even if one is chosen. While off, the subline speaks of the next start, and "By rule"
  // stands without the mode, which would say the same twice. Missing proxies replace the subline,
  // the state line and the inline text, but not the headline or the sentence.
  const std::vector<Row> rows = {
      {"off, rule, exit by rule", glance(Phase::off, WexlMode::rule, Exit{"By rule", "Rule"}), "Off",
       "Next start \u00B7 By rule", "Off \u00B7 Next start \u00B7 Rule", "Wexl \u00B7 Off", "Wexl is off."},
      {"off, rule, Tokyo", glance(Phase::off, WexlMode::rule, kTokyo), "Off", "Next start \u00B7 Tokyo \u00B7 Rule",
       "Off \u00B7 Next start \u00B7 Rule", "Wexl \u00B7 Off", "Wexl is off."},
      {"off, direct, Tokyo", glance(Phase::off, WexlMode::direct, kTokyo), "Off", "Next start \u00B7 Direct",
       "Off \u00B7 Next start \u00B7 Direct", "Wexl \u00B7 Off", "Wexl is off."},
      {"off, global, no exit", glance(Phase::off, WexlMode::global), "Off", "Next start \u00B7 Global mode",
       "Off \u00B7 Next start \u00B7 Global", "Wexl \u00B7 Off", "Wexl is off."},
      {"off, stopped", stopped, "Stopped", "Next start \u00B7 Rule mode", "Stopped \u00B7 Next start \u00B7 Rule",
       "Stopped", "Wexl is off."},
      {"off, needs proxies", needsProxies, "Off", "Add proxies in Wexl", "Add proxies in Wexl", "Add proxies in Wexl",
       "Wexl is off."},
      {"on, global, Tokyo", glance(Phase::on, WexlMode::global, kTokyo), "Tokyo", "Proxy \u00B7 Global", "Connected",
       "Wexl \u00B7 Tokyo", "Wexl is connected through Tokyo in Global mode."},
      {"on, rule, no exit", glance(Phase::on, WexlMode::rule), "Connected", "Rule mode", "Connected",
       "Wexl \u00B7 Connected", "Wexl is connected in Rule mode."},
      {"on, direct, Tokyo", glance(Phase::on, WexlMode::direct, kTokyo), "Direct", "No proxy", "Connected",
       "Wexl \u00B7 Direct", "Wexl is connected in Direct mode."},
      {"connecting, global, Tokyo", glance(Phase::connecting, WexlMode::global, kTokyo), "Connecting\u2026",
       "Tokyo \u00B7 Global", "Connecting\u2026", "Connecting\u2026", "Wexl is connecting."},
      {"connecting, profile Home", connectingHome, "Connecting\u2026", "Home", "Connecting\u2026", "Connecting\u2026",
       "Wexl is connecting."},
      {"connecting, no profile", glance(Phase::connecting, WexlMode::rule), "Connecting\u2026", "Rule mode",
       "Connecting\u2026", "Connecting\u2026", "Wexl is connecting."},
      {"disconnecting, direct", glance(Phase::disconnecting, WexlMode::direct), "Disconnecting\u2026", "No proxy",
       "Disconnecting\u2026", "Disconnecting\u2026", "Wexl is disconnecting."},
      {"unavailable", glance(Phase::unavailable, WexlMode::rule), "VPN Unavailable", "Rule mode", "VPN Unavailable",
       "VPN Unavailable", "Wexl's VPN isn't available. Open Wexl to set it up again."},
      {"unknown", glance(Phase::unknown, WexlMode::global, kTokyo), "Status Unavailable", "Tokyo \u00B7 Global",
       "Status Unavailable", "Status Unavailable", "Open Wexl to check its connection."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.g.headline(), row.headline);
    // The date only fills the parameter: no row has a warning, so nothing here depends on it.
    EXPECT_EQ(row.g.subline(kAfternoon), row.subline);
    EXPECT_EQ(row.g.stateLine(), row.stateLine);
    EXPECT_EQ(row.g.inlineText(), row.inlineText);
    EXPECT_EQ(row.g.sentence(), row.sentence);
  }
}

TEST_F(GlanceWords, WarningsWithTheTimeTheyWereSeen) {
  ConnectionGlance on = glance(Phase::on, WexlMode::global, kTokyo);
  on.warning = "DNS is slow";
  EXPECT_EQ(on.subline(kAfternoon), "DNS is slow") << "no seen date: the warning alone";
  on.warningSeen = kSeenMorning;
  // Seen on the same day as now, so the time stands without a date. The space before AM is a
  // narrow no-break space, U+202F, and an ordinary space would not compare equal.
  EXPECT_EQ(on.subline(kAfternoon), "9:41\u202FAM \u00B7 DNS is slow");
  EXPECT_EQ(ConnectionGlance::seen(kDayBefore, "DNS is slow", kAfternoon), "Mar 4, 9:41\u202FAM \u00B7 DNS is slow");
  // The day is the day in the current zone: in Tokyo the morning and the afternoon above are two days.
  fnd::TimeZone::setCurrent(fnd::TimeZone("Asia/Tokyo"));
  // In Tokyo the morning is 23:41 on 5 March, while the afternoon is already 05:00 on the 6th. The
  // days differ, so the date appears although the same two moments share a day in New York.
  EXPECT_EQ(ConnectionGlance::seen(kSeenMorning, "x", kAfternoon), "Mar 5, 11:41\u202FPM \u00B7 x");
  // Only an on glance shows its warning.
  on.phase = Phase::connecting;
  // The warning and its time are still set; with the phase no longer on, the line falls back to
  // exit and mode.
  EXPECT_EQ(on.subline(kAfternoon), "Tokyo \u00B7 Global");
}

// A warningSeen of 1e15 or more lost its time and left the subline starting with " · "; a time that
// cannot be formatted drops its separator too, and the warning shows alone.
TEST_F(GlanceWords, AWarningSeenAtATimeThatCannotBeFormattedShowsAlone) {
  ConnectionGlance on = glance(Phase::on, WexlMode::global, kTokyo);
  on.warning = "DNS is slow";
  // Covers the first value past the limit, a larger one, the negative side, nearly the largest
  // double, infinity and NaN.
  const double unformattable[] = {1e15, 1e16, -1e15, 1.7e308, std::numeric_limits<double>::infinity(), std::nan("")};
  for (const double seconds : unformattable) {
    SCOPED_TRACE(seconds);
    const fnd::Date at{seconds};
    on.warningSeen = at;
    EXPECT_EQ(on.subline(kAfternoon), "DNS is slow");
    EXPECT_EQ(ConnectionGlance::seen(at, "DNS is slow", kAfternoon), "DNS is slow");
    // With both moments alike a same-day check could take the short form, so that path needs to
    // cope as well; NaN does not even equal itself.
    EXPECT_EQ(ConnectionGlance::seen(at, "DNS is slow", at), "DNS is slow") << "seen and now alike";
  }
}

TEST_F(GlanceWords, SublineWithoutADateAsksTheClockItIsHanded) {
  ConnectionGlance on = glance(Phase::on, WexlMode::global, kTokyo);
  on.warning = "DNS is slow";
  on.warningSeen = kSeenMorning;
  // This overload takes the present moment from the clock, which stands still until set() moves
  // it.
  fnd::FixedClock clock(kAfternoon);
  EXPECT_EQ(on.subline(clock), "9:41\u202FAM \u00B7 DNS is slow");
  // Moves now to 09:41 on 6 March, so the warning dates from the day before and gets its date.
  clock.set(kSeenMorning + 86400);
  EXPECT_EQ(on.subline(clock), "Mar 5, 9:41\u202FAM \u00B7 DNS is slow") << "a day later the date shows";
}

TEST_F(GlanceWords, TrafficText) {
  struct Row {
    std::uint64_t bytes;
    const char* text;
  };
  // Units are steps of 1024: 48,000,000 / 1,048,576 is 45.78, shown as 45.8 MB, and 1,310,000,000
  // / 1,073,741,824 is 1.22 GB. Zero reads "0 KB", not bytes. The largest unsigned value would be
  // 16 EB but shows as 8 EB, the same as the largest signed one, so amounts above that are held at
  // it.
  for (const Row& row : std::vector<Row>{{0, "0 KB"},
                                         {1, "1 byte"},
                                         {1023, "1,023 bytes"},
                                         {48000000, "45.8 MB"},
                                         {1310000000, "1.22 GB"},
                                         {9223372036854775807u, "8 EB"},
                                         {std::numeric_limits<std::uint64_t>::max(), "8 EB"}}) {
    EXPECT_EQ(ConnectionGlance::Traffic::text(row.bytes), row.text) << row.bytes;
  }
}

TEST_F(GlanceWords, ControlValues) {
  ConnectionGlance stopped = glance(Phase::off, WexlMode::rule);
  stopped.stopped = true;
  ConnectionGlance needsProxies = glance(Phase::off, WexlMode::rule);
  needsProxies.needsProxies = true;
  struct Row {
    const char* what;
    ConnectionGlance g;
    const char* shownOn;
    const char* shownOff;
  };
  // The second argument is the state the control shows, which may differ from the glance. Shown on
  // while the glance is off reads "Connecting…", and shown off while connected reads "Off".
  // Missing proxies and an unknown status give the same text either way, because neither position
  // would be true.
  for (const Row& row : std::vector<Row>{
           {"off", glance(Phase::off, WexlMode::rule), "Connecting\u2026", "Off"},
           {"on, global, Tokyo", glance(Phase::on, WexlMode::global, kTokyo), "Tokyo", "Off"},
           {"on, direct, Tokyo", glance(Phase::on, WexlMode::direct, kTokyo), "Direct", "Off"},
           {"on, rule, no exit", glance(Phase::on, WexlMode::rule), "Connected", "Off"},
           {"stopped", stopped, "Connecting\u2026", "Stopped"},
           {"needs proxies", needsProxies, "Add proxies in Wexl", "Add proxies in Wexl"},
           {"unknown", glance(Phase::unknown, WexlMode::rule), "Status Unavailable", "Status Unavailable"},
           {"disconnecting", glance(Phase::disconnecting, WexlMode::rule), "Connecting\u2026", "Off"},
       }) {
    EXPECT_EQ(ControlValue::connection(row.g, true), row.shownOn) << row.what;
    EXPECT_EQ(ControlValue::connection(row.g, false), row.shownOff) << row.what;
  }

  const ConnectionGlance offRule = glance(Phase::off, WexlMode::rule);
  const ConnectionGlance onGlobal = glance(Phase::on, WexlMode::global);
  // Shown off, the control names the mode in force and not the one it would choose. Shown on, it
  // reads "On" when connected and "Next start" when the VPN is off, since the choice takes effect
  // only then.
  EXPECT_EQ(ControlValue::mode(ControlMode::direct, offRule, false), "Rule mode");
  EXPECT_EQ(ControlValue::mode(ControlMode::direct, offRule, true), "Next start");
  EXPECT_EQ(ControlValue::mode(ControlMode::global, onGlobal, true), "On");
  EXPECT_EQ(ControlValue::mode(ControlMode::direct, onGlobal, false), "Global mode") << "the choice takes no part";
  EXPECT_EQ(ControlValue::mode(ControlMode::global, glance(Phase::unknown, WexlMode::global), true),
            "Status Unavailable");
  EXPECT_FALSE(ControlValue::modeIsOn(ControlMode::direct, offRule));
  EXPECT_TRUE(ControlValue::modeIsOn(ControlMode::global, onGlobal));
  // Only the mode is compared, so the control counts as on even when the phase is unknown,
  // although its text then says the status is unavailable.
  EXPECT_TRUE(ControlValue::modeIsOn(ControlMode::direct, glance(Phase::unknown, WexlMode::direct)));

  ConnectionGlance withExit = offRule;
  // Without a tailnet exit the text is "None chosen" whichever way the control is shown; the last
  // check below has it shown off.
  EXPECT_EQ(ControlValue::exit(withExit, true), "None chosen");
  withExit.tailnetExit = ConnectionGlance::TailnetExit{"nas", true};
  EXPECT_EQ(ControlValue::exit(withExit, true), "Exit node");
  EXPECT_EQ(ControlValue::exit(withExit, false), "Off") << "in use, but shown off";
  EXPECT_EQ(ControlValue::exit(glance(Phase::unknown, WexlMode::rule), false), "None chosen");
}

TEST_F(GlanceWords, ModesAndTheirDisplay) {
  EXPECT_EQ(title(WexlMode::rule), "Rule");
  EXPECT_EQ(title(WexlMode::global), "Global");
  EXPECT_EQ(title(WexlMode::direct), "Direct");
  // displayRepresentation is overloaded for both mode types. They are separate enums, and mode()
  // turns a control's choice into the app's mode.
  EXPECT_EQ(displayRepresentation(WexlMode::rule), (ai::DisplayRepresentation{"Rule", "Follow the profile's rules"}));
  EXPECT_EQ(displayRepresentation(ControlMode::global),
            (ai::DisplayRepresentation{"Global", "Every connection through the Global destination"}));
  EXPECT_EQ(displayRepresentation(ControlMode::direct),
            (ai::DisplayRepresentation{"Direct", "Every connection straight out"}));
  EXPECT_EQ(wexlModeTypeDisplayRepresentation().name, "Mode");
  EXPECT_EQ(mode(ControlMode::global), WexlMode::global);
  EXPECT_EQ(mode(ControlMode::direct), WexlMode::direct);
  EXPECT_EQ(fnd::fromRawValue<WexlMode>("rule"), WexlMode::rule);
  EXPECT_EQ(fnd::fromRawValue<WexlMode>("Rule"), std::nullopt);
  // The controls offer only some of the modes: "rule" is a raw value of WexlMode but not of
  // ControlMode, so the lookup gives nullopt.
  EXPECT_EQ(fnd::fromRawValue<ControlMode>("rule"), std::nullopt);
  EXPECT_EQ(fnd::fromRawValue<ControlMode>("direct"), ControlMode::direct);
}

// The German catalog: a named key, a text that is its own key and an interpolated format with its
// values reordered, beside the English they replace.
TEST_F(GlanceWords, GermanCatalog) {
  // Both glances are built while English is current and worded again after the switch, which shows
  // that they hold no finished text.
  const ConnectionGlance on = glance(Phase::on, WexlMode::global, kTokyo);
  ConnectionGlance off = glance(Phase::off, WexlMode::direct);

  EXPECT_EQ(title(WexlMode::direct), "Direct");
  EXPECT_EQ(on.title(), "Connected");
  EXPECT_EQ(on.sentence(), "Wexl is connected through Tokyo in Global mode.");

  fnd::Locale::setCurrent(fnd::Locale("de_DE"));
  EXPECT_EQ(title(WexlMode::direct), "Direkt");  // key "routing.mode.direct"
  EXPECT_EQ(title(WexlMode::rule), "Regel");
  EXPECT_EQ(on.title(), "Verbunden");                                               // text as key
  EXPECT_EQ(on.sentence(), "Wexl ist im Modus Global \u00FCber Tokyo verbunden.");  // reordered values
  EXPECT_EQ(off.title(), "Aus");
  // Put together from separately translated parts, with the same separator as in English.
  EXPECT_EQ(off.subline(kAfternoon), "N\u00E4chster Start \u00B7 Direkt");
  EXPECT_EQ(ControlValue::mode(ControlMode::global, on, true), "Ein");
  EXPECT_EQ(ControlValue::exit(off, true), "Keiner gew\u00E4hlt");
  // The unit stays the same and only the decimal sign follows the locale.
  EXPECT_EQ(ConnectionGlance::Traffic::text(1310000000), "1,22 GB");
}

}  // namespace
}  // namespace wexl
