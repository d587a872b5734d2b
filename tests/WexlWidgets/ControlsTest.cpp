// The three Control Center controls: what each shows for a glance (state, title, value label and its
// symbol), the intent a click runs, the providers' preview and current values, and which set the bundle
// offers on each system.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <variant>
#include <vector>

#include <AppIntents/IntentCall.h>
#include <Foundation/UserDefaults.h>

#include "DesignSystem/Tokens.h"
#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/WexlSystem.h"
#include "WexlWidgets/ConnectionControl.h"
#include "WexlWidgets/WexlWidgets.h"
#include "support/ScopedLocale.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using Phase = ConnectionGlance::Phase;
using Params = std::vector<std::pair<std::string, std::string>>;

// Unlike a real connected glance, an on phase here brings no exit; a test that needs an exit, a
// tailnet exit or the stopped flag adds it through with().
ConnectionGlance glance(Phase phase, WexlMode mode = WexlMode::rule) {
  ConnectionGlance g;
  g.phase = phase;
  g.profile = "Home";
  g.mode = mode;
  return g;
}

// The glance is taken by value, so the change is made to a copy and the caller's glance stays as
// it was. This lets a table row state its one difference inline.
ConnectionGlance with(ConnectionGlance g, const std::function<void(ConnectionGlance&)>& change) {
  change(g);
  return g;
}

class ControlsTest : public ::testing::Test {
 protected:
  // The expected titles and labels are English literals, so the locale is fixed before a test's
  // body runs and held until the fixture is destroyed.
  testing::ScopedLocale locale_{fnd::Locale("en_US")};
};

// What a toggle shows and what its click runs.
struct Shown {
  bool isOn;
  std::string title;
  std::string value;
  std::string symbol;
  ai::IntentCall click;
};

// Asks for the value label of the position the toggle is in, not of the one a click would lead to.
// A label without a symbol reads as an empty string, so an expected "" would mean that there is
// none.
Shown shown(const wk::ControlToggle& t) {
  const wk::ControlValueLabel label = t.valueLabelFor(t.isOn);
  return {t.isOn, t.title, label.text, label.symbol.value_or(""), t.clickCall()};
}

// The expectations report each mismatch and go on, with the row's description to tell which row
// failed. The click is printed too, because a differing parameter is hard to find otherwise.
void expectShown(const wk::ControlToggle& t, const Shown& expected, const std::string& what) {
  const Shown got = shown(t);
  EXPECT_EQ(got.isOn, expected.isOn) << what;
  EXPECT_EQ(got.title, expected.title) << what;
  EXPECT_EQ(got.value, expected.value) << what;
  EXPECT_EQ(got.symbol, expected.symbol) << what;
  EXPECT_EQ(got.click, expected.click) << what << ": " << got.click.description();
  // The tint is dereferenced below, so a missing one must stop here. ASSERT_TRUE leaves this
  // helper only: the calling test goes on with its next row.
  ASSERT_TRUE(t.tint.has_value()) << what;
  // Colours are compared as resolved in both schemes, so a tint that matches the accent in light
  // but not in dark still fails.
  for (ui::ColorScheme s : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    EXPECT_EQ(t.tint->resolved(s), Tokens::accent().resolved(s)) << what;
  }
}

TEST_F(ControlsTest, TheConnectionSwitchIsOnWhileSwitchedOnAndTogglesWhenThePhaseIsUnknown) {
  const ConnectionGlance tokyo = with(glance(Phase::on, WexlMode::global), [](ConnectionGlance& g) {
    g.exit = ConnectionGlance::Exit{"Tokyo", "Proxy"};
  });
  struct Row {
    std::string what;
    ConnectionGlance glance;
    Shown expected;
  };
  // The click's value is the opposite of the state shown: connecting shows on, so a click sends
  // "false"; disconnecting shows off, so it sends "true". The unknown phase also shows off and
  // sends "true", but with statusKnown "false", which is what sets its click apart from that of a
  // plain off.
  const Row rows[] = {
      {"connecting: on, a click disconnects knowing the status",
       glance(Phase::connecting),
       {true, "Wexl", "Connecting…", "power", {"SetConnectionIntent", {{"statusKnown", "true"}, {"value", "false"}}}}},
      {"on through Tokyo",
       tokyo,
       {true, "Wexl", "Tokyo", "power", {"SetConnectionIntent", {{"statusKnown", "true"}, {"value", "false"}}}}},
      {"off: a click connects",
       glance(Phase::off),
       {false, "Wexl", "Off", "power", {"SetConnectionIntent", {{"statusKnown", "true"}, {"value", "true"}}}}},
      {"disconnecting shows off",
       glance(Phase::disconnecting),
       {false, "Wexl", "Off", "power", {"SetConnectionIntent", {{"statusKnown", "true"}, {"value", "true"}}}}},
      {"unknown: off, a click asks for on without knowing the status",
       glance(Phase::unknown),
       {false,
        "Wexl",
        "Status Unavailable",
        "power",
        {"SetConnectionIntent", {{"statusKnown", "false"}, {"value", "true"}}}}},
      {"stopped",
       with(glance(Phase::off), [](ConnectionGlance& g) { g.stopped = true; }),
       {false, "Wexl", "Stopped", "power", {"SetConnectionIntent", {{"statusKnown", "true"}, {"value", "true"}}}}},
  };
  for (const Row& r : rows) {
    const wk::ControlToggle t = ConnectionControl::toggle(r.glance, ControlIntents::publicIntents);
    expectShown(t, r.expected, r.what);
    // This is the toggle's own symbol; the one in Shown comes from the value label, so the two are
    // checked separately.
    EXPECT_EQ(t.symbol, "power") << r.what;
    // The twin differs in its intent only.
    Shown twin = r.expected;
    twin.click.type = "SetConnectionInAppIntent";
    expectShown(ConnectionControl::toggle(r.glance, ControlIntents::inApp), twin, r.what + " (twin)");
  }
}

TEST_F(ControlsTest, AModeSwitchIsOnOnlyInItsOwnModeAndOffMeansRule) {
  struct Row {
    std::string what;
    ControlMode mode;
    ConnectionGlance glance;
    Shown expected;
  };
  // Whether the switch is on follows from the modes alone: Direct with the glance in direct mode
  // is on even while the phase is off, and Global in global mode is on even when the phase is
  // unknown. The phase changes just the label, from "On" to "Next start" or "Status Unavailable".
  // The click names the control's own mode, not the glance's: Direct seen in global mode sends
  // mode "direct" with value "true".
  const Row rows[] = {
      {"Direct in direct mode",
       ControlMode::direct,
       glance(Phase::on, WexlMode::direct),
       {true, "Direct", "On", "arrow.up.right", {"SetModeSwitchIntent", {{"mode", "direct"}, {"value", "false"}}}}},
      {"Direct in rule mode",
       ControlMode::direct,
       glance(Phase::on, WexlMode::rule),
       {false,
        "Direct",
        "Rule mode",
        "arrow.up.right",
        {"SetModeSwitchIntent", {{"mode", "direct"}, {"value", "true"}}}}},
      {"Direct in global mode",
       ControlMode::direct,
       glance(Phase::on, WexlMode::global),
       {false,
        "Direct",
        "Global mode",
        "arrow.up.right",
        {"SetModeSwitchIntent", {{"mode", "direct"}, {"value", "true"}}}}},
      {"Direct while off, in direct mode: the next start",
       ControlMode::direct,
       glance(Phase::off, WexlMode::direct),
       {true,
        "Direct",
        "Next start",
        "arrow.up.right",
        {"SetModeSwitchIntent", {{"mode", "direct"}, {"value", "false"}}}}},
      {"Global in rule mode",
       ControlMode::global,
       glance(Phase::on, WexlMode::rule),
       {false, "Global", "Rule mode", "globe", {"SetModeSwitchIntent", {{"mode", "global"}, {"value", "true"}}}}},
      {"Global in global mode",
       ControlMode::global,
       glance(Phase::on, WexlMode::global),
       {true, "Global", "On", "globe", {"SetModeSwitchIntent", {{"mode", "global"}, {"value", "false"}}}}},
      {"Global, phase unknown",
       ControlMode::global,
       glance(Phase::unknown, WexlMode::global),
       {true,
        "Global",
        "Status Unavailable",
        "globe",
        {"SetModeSwitchIntent", {{"mode", "global"}, {"value", "false"}}}}},
  };
  for (const Row& r : rows) {
    expectShown(ModeControl::toggle({r.mode, r.glance}, ControlIntents::publicIntents), r.expected, r.what);
    // As with the connection switch, the in-app set must differ in the intent's type and nothing
    // else, so the expected row is copied and that one field replaced.
    Shown twin = r.expected;
    twin.click.type = "SetModeSwitchInAppIntent";
    expectShown(ModeControl::toggle({r.mode, r.glance}, ControlIntents::inApp), twin, r.what + " (twin)");
  }
}

TEST_F(ControlsTest, AModeControlAddedWithoutChoosingAModeIsGlobal) {
  const wk::ControlConfiguration c = ModeControl::configuration();
  ASSERT_TRUE(c.isConfigurable());
  const std::optional<ai::IntentInfo> info = c.configurationInfo();
  // Must hold before info is dereferenced; the same goes for the parameter count and the index 0
  // after it.
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "Wexl Mode");
  ASSERT_EQ(info->parameters.size(), 1u);
  const ai::ParameterInfo& mode = info->parameters[0];
  EXPECT_EQ(mode.name, "mode");
  EXPECT_EQ(mode.title, "Mode");
  EXPECT_EQ(mode.defaultValue, "global");
  std::vector<std::string> offered;
  // The offered values are asked of a configuration object, so one is made first. It is used again
  // further down, where its mode is changed.
  const std::unique_ptr<ai::AnyIntent> fresh = c.makeConfiguration();
  for (const auto& [text, display] : mode.offeredValues(*fresh)) offered.push_back(text);
  // The order counts, and "rule" is absent: it is what switching a mode control off leads to, not
  // a mode to choose.
  EXPECT_EQ(offered, (std::vector<std::string>{"global", "direct"}));
  // Performing a configuration does nothing.
  EXPECT_TRUE(fresh->perform().isEmpty());

  // No configuration at all, and a fresh one: both stand for Global.
  for (const ai::AnyIntent* configuration :
       {static_cast<const ai::AnyIntent*>(nullptr), static_cast<const ai::AnyIntent*>(fresh.get())}) {
    // Both previews show the Global switch on, which is why the expected click carries value
    // "false". The loop has to run before fresh is set to Direct below.
    const wk::ControlToggle t = c.preview(configuration);
    EXPECT_EQ(t.title, "Global");
    EXPECT_EQ(t.clickCall(), (ai::IntentCall{"SetModeSwitchIntent", {{"mode", "global"}, {"value", "false"}}}));
  }
  // A configuration whose mode was cleared still stands for Global.
  ModeControl::Configuration cleared;
  cleared.mode.reset();
  EXPECT_EQ(ModeControl::modeOf(cleared), ControlMode::global);
  // Writes into the object behind fresh, so the next preview of that same object shows Direct.
  mode.setFromText(*fresh, "direct");
  EXPECT_EQ(c.preview(fresh.get()).title, "Direct");
  // "rule" is a mode of the app but not one of the values offered here, so the text is refused
  // with an exception.
  EXPECT_THROW(mode.setFromText(*fresh, "rule"), ai::ParameterError);
}

TEST_F(ControlsTest, TheExitNodeSwitchIsOnOnlyWhileATailnetExitIsInUse) {
  struct Row {
    std::string what;
    std::optional<ConnectionGlance::TailnetExit> tailnet;
    Shown expected;
  };
  // The title is the exit's name once one is chosen and the generic "Exit Node" before that. The
  // filled symbol goes with an exit in use, while a chosen but idle one keeps the plain symbol.
  // With none chosen the click still asks for "true".
  const Row rows[] = {
      {"no tailnet exit",
       std::nullopt,
       {false, "Exit Node", "None chosen", "arrow.up.forward.circle", {"SetExitNodeIntent", {{"value", "true"}}}}},
      {"an exit chosen, not in use",
       ConnectionGlance::TailnetExit{"homelab", false},
       {false, "homelab", "Off", "arrow.up.forward.circle", {"SetExitNodeIntent", {{"value", "true"}}}}},
      {"an exit in use",
       ConnectionGlance::TailnetExit{"homelab", true},
       {true, "homelab", "Exit node", "arrow.up.forward.circle.fill", {"SetExitNodeIntent", {{"value", "false"}}}}},
  };
  for (const Row& r : rows) {
    // Each row must give the same result in both phases: the switch follows the tailnet exit's own
    // flag, not whether the connection is on.
    for (Phase phase : {Phase::on, Phase::off}) {
      const ConnectionGlance g = with(glance(phase), [&](ConnectionGlance& x) { x.tailnetExit = r.tailnet; });
      expectShown(ExitNodeControl::toggle(g, ControlIntents::publicIntents), r.expected, r.what);
      Shown twin = r.expected;
      twin.click.type = "SetExitNodeInAppIntent";
      expectShown(ExitNodeControl::toggle(g, ControlIntents::inApp), twin, r.what + " (twin)");
    }
  }
  // Shown in the other position (the system may flip it before the app acts), the value follows it.
  const wk::ControlToggle inUse =
      ExitNodeControl::toggle(with(glance(Phase::on),
                                   [](ConnectionGlance& g) {
                                     g.tailnetExit = ConnectionGlance::TailnetExit{"homelab", true};
                                   }),
                              ControlIntents::publicIntents);
  // The toggle itself is on, yet asked for the off position it answers with "Off" and the unfilled
  // symbol, the same pair as a chosen exit not in use.
  EXPECT_EQ(inUse.valueLabelFor(false), (wk::ControlValueLabel{"Off", "arrow.up.forward.circle"}));
}

TEST_F(ControlsTest, PreviewValuesAreTheGallerysSamples) {
  const ConnectionGlance& sample = ConnectionGlance::preview();
  EXPECT_EQ(ConnectionControl::Provider().previewValue(), sample);

  // The expected glance is built by hand and borrows just the profile from the shared sample. The
  // exit shown and the tailnet exit both name homelab and the latter is in use, which puts the
  // switch on.
  ConnectionGlance exit;
  exit.phase = Phase::on;
  exit.profile = sample.profile;
  exit.mode = WexlMode::rule;
  exit.exit = ConnectionGlance::Exit{"homelab", "Exit node"};
  exit.tailnetExit = ConnectionGlance::TailnetExit{"homelab", true};
  EXPECT_EQ(ExitNodeControl::Provider().previewValue(), exit);

  for (ControlMode m : kAllControlModes) {
    // The sample's profile and exit are kept, and the glance's mode is set to the control's own
    // through mode(m). Since a mode switch is on when the two agree, the preview comes out on for
    // either mode.
    ConnectionGlance expected;
    expected.phase = Phase::on;
    expected.profile = sample.profile;
    expected.exit = sample.exit;
    expected.mode = mode(m);
    EXPECT_EQ(ModeControl::Provider().previewValue(ModeControl::Configuration(m)), (ModeControl::Value{m, expected}));
    // The gallery shows each mode control on.
    EXPECT_TRUE(ModeControl::configuration().preview(std::make_unique<ModeControl::Configuration>(m).get()).isOn);
  }
  EXPECT_TRUE(ExitNodeControl::configuration().preview(nullptr).isOn);
  EXPECT_TRUE(ConnectionControl::configuration().preview(nullptr).isOn);
}

// For tests that go through stored state: publish() writes a glance to the app group's defaults,
// and current() asks a control for its value as read from there. The locale of the base class is
// set before root_ is constructed.
class ControlsSharedState : public ControlsTest {
 protected:
  // The profile is worked into the exit's name, so "First" gives an exit called "nas-First" and a
  // control's title tells which publish it was read from. The phase is left as nothingPublished()
  // has it.
  void publish(const std::string& profile, WexlMode mode) {
    ConnectionGlance g = ConnectionGlance::nothingPublished();
    g.profile = profile;
    g.mode = mode;
    g.tailnetExit = ConnectionGlance::TailnetExit{"nas-" + profile, false};
    g.publish(*fnd::UserDefaults::suite(WexlSystem::appGroupID));
  }
  // Turns the callback into a plain return value by waiting on a future. The callback refers to
  // the local promise, so it has to run while this function waits. It must run exactly once: a
  // second answer makes set_value throw std::future_error, and without an answer the test waits
  // for good.
  static wk::ControlToggle current(const wk::ControlConfiguration& c, const ai::AnyIntent* configuration = nullptr) {
    std::promise<wk::ControlToggle> answer;
    std::future<wk::ControlToggle> got = answer.get_future();
    c.current(configuration, [&answer](wk::ControlToggle t) { answer.set_value(std::move(t)); });
    return got.get();
  }
  testing::AppGroupRoot root_;
};

TEST_F(ControlsSharedState, CurrentValuesReadTheGlanceAfreshEachTime) {
  const ModeControl::Configuration global(ControlMode::global);
  publish("First", WexlMode::rule);
  EXPECT_EQ(current(ExitNodeControl::configuration()).title, "nas-First");
  EXPECT_FALSE(current(ModeControl::configuration(), &global).isOn);
  // The second publish replaces both values at once. A provider that kept its first reading would
  // still answer "nas-First" and show Global off, as it was in rule mode.
  publish("Second", WexlMode::global);
  EXPECT_EQ(current(ExitNodeControl::configuration()).title, "nas-Second");
  EXPECT_TRUE(current(ModeControl::configuration(), &global).isOn);
  // With no status file the phase cannot be told: the connection switch shows off and its click toggles.
  const wk::ControlToggle connection = current(ConnectionControl::configuration());
  EXPECT_FALSE(connection.isOn);
  EXPECT_EQ(connection.clickCall(),
            (ai::IntentCall{"SetConnectionIntent", {{"statusKnown", "false"}, {"value", "true"}}}));
}

TEST_F(ControlsTest, TheBundleOffersOneSetOfControlsBySystemVersion) {
  struct Row {
    const char* major;
    std::vector<std::string> intents;  // each control's click, in order
  };
  // The switch lies between 26 and 27, so both sides of that edge are listed, each with a version
  // further away. The names follow the order of the controls: connection, mode, exit node.
  const Row rows[] = {
      {"27", {"SetConnectionIntent", "SetModeSwitchIntent", "SetExitNodeIntent"}},
      {"28", {"SetConnectionIntent", "SetModeSwitchIntent", "SetExitNodeIntent"}},
      {"26", {"SetConnectionInAppIntent", "SetModeSwitchInAppIntent", "SetExitNodeInAppIntent"}},
      {"14", {"SetConnectionInAppIntent", "SetModeSwitchInAppIntent", "SetExitNodeInAppIntent"}},
  };
  // Made once, before a version is set, so the test also requires controls() to look at the
  // version when called, not when the bundle is built.
  const wk::WidgetBundle bundle = WexlWidgets::bundle();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.major);
    // Has to come before controls() in each round, as the chosen set depends on it.
    testing::ScopedEnv version("SYSTEM_VERSION_MAJOR", r.major);
    const std::vector<wk::ControlConfiguration> controls = bundle.controls();
    // The loop below indexes up to 2, so a different count must end the test here.
    ASSERT_EQ(controls.size(), 3u);
    // These values are the same for each version in the table: the two sets share kinds, names and
    // descriptions, and differ in the intents that their clicks run.
    const struct {
      std::string_view kind;
      const char* name;
      const char* description;
      bool configurable;
    } expected[] = {
        {WexlSystem::connectionControl, "Wexl", "Connect or disconnect Wexl.", false},
        {WexlSystem::modeControl, "Wexl Mode", "Switch Wexl to Global or Direct mode, and back to Rule.", true},
        {WexlSystem::exitControl, "Exit Node", "Use the tailnet exit node last chosen, or stop using it.", false},
    };
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(controls[i].kind(), expected[i].kind);
      EXPECT_EQ(controls[i].displayName(), expected[i].name);
      EXPECT_EQ(controls[i].description(), expected[i].description);
      EXPECT_EQ(controls[i].isConfigurable(), expected[i].configurable);
      // A null configuration works for the configurable control too, as it then stands for Global.
      // Just the intent's type is compared; the parameters are covered by the tests above.
      EXPECT_EQ(controls[i].preview(nullptr).clickCall().type, r.intents[i]);
    }
    // The controls come after the widgets.
    const std::vector<wk::WidgetBundleMember> members = bundle.members();
    // Keeps the subtraction below from wrapping: sizes are unsigned, so with two members size() -
    // 3 would be a huge number and the loop would check nothing.
    ASSERT_GE(members.size(), 3u);
    // Looks at the last three members, for example 2, 3 and 4 out of five.
    for (std::size_t i = members.size() - 3; i < members.size(); ++i) {
      EXPECT_TRUE(std::holds_alternative<wk::ControlConfiguration>(members[i])) << i;
    }
  }
}

}  // namespace
}  // namespace wexl
