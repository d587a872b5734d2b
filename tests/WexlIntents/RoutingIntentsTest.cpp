/*
 * Checks the intents that set the routing mode, against a mock of the app's control. Each test
 * states which mode the app must receive and what glance it returns, performs the intent, and then
 * checks the dialog, the empty result or the exception. SetModeIntent words its dialog by the
 * returned phase, while SetModeSwitchIntent maps on and off to a mode and says nothing. The last
 * test runs without the fixture, to see what happens when no control is registered.
 */
#include "WexlIntents/RoutingIntents.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/MockControl.h"

namespace wexl {
namespace {

using ::testing::Return;
using ::testing::Throw;
using Phase = ConnectionGlance::Phase;

// A mock registered as the app's control for the test's life.
class RoutingIntents : public testing::MockControlTest<> {};

// Only the phase and mode are set; the other fields keep their defaults.
ConnectionGlance glance(Phase phase, WexlMode mode) {
  return ConnectionGlance{.phase = phase, .mode = mode};
}

TEST_F(RoutingIntents, SetModeSaysWhetherTheModeIsInUseNow) {
  struct Row {
    Phase returned;
    const char* dialog;
  };
  // Only the phase on means the mode applies at once. Connecting counts as not yet in use, the
  // same as off and unknown.
  for (Row row :
       {Row{Phase::on, "Wexl is in Global mode."}, Row{Phase::connecting, "Wexl starts in Global mode next time."},
        Row{Phase::off, "Wexl starts in Global mode next time."},
        Row{Phase::unknown, "Wexl starts in Global mode next time."}}) {
    // The app may report another mode: the sentence names the one asked for.
    EXPECT_CALL(control(), setMode(WexlMode::global)).WillOnce(Return(glance(row.returned, WexlMode::rule)));
    const ai::IntentResult result = SetModeIntent(WexlMode::global).perform();
    EXPECT_EQ(result.dialog, row.dialog) << fnd::rawValue(row.returned);
    EXPECT_FALSE(result.value.has_value());
    ::testing::Mock::VerifyAndClearExpectations(&control());
  }
}

TEST_F(RoutingIntents, SetModeSwitchSendsItsModeWhenOnAndRuleWhenOff) {
  struct Row {
    std::optional<ControlMode> mode;
    bool on;
    WexlMode sent;
  };
  // Off sends rule whatever mode the switch stands for, so turning off Direct does not send
  // direct. The last row leaves the mode alone to check the default.
  for (Row row : {Row{ControlMode::direct, false, WexlMode::rule}, Row{ControlMode::direct, true, WexlMode::direct},
                  Row{ControlMode::global, true, WexlMode::global}, Row{std::nullopt, true, WexlMode::global}}) {
    SetModeSwitchIntent intent;  // a switch built with no mode stands for Global
    if (row.mode) intent.mode = row.mode;
    intent.value = row.on;
    EXPECT_CALL(control(), setMode(row.sent)).WillOnce(Return(glance(Phase::on, row.sent)));
    // Unlike SetModeIntent, the switch returns no sentence.
    EXPECT_TRUE(intent.perform().isEmpty());
    ::testing::Mock::VerifyAndClearExpectations(&control());
  }
}

TEST_F(RoutingIntents, FailuresPassThroughUnchanged) {
  EXPECT_CALL(control(), setMode(WexlMode::direct)).WillOnce(Throw(std::runtime_error("VPN permission missing")));
  try {
    SetModeIntent(WexlMode::direct).perform();
    FAIL() << "perform returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "VPN permission missing");
  }
  EXPECT_CALL(control(), setMode(WexlMode::rule)).WillOnce(Throw(std::runtime_error("busy")));
  // The switch is off, so the failing call is the one that sends rule, not global.
  EXPECT_THROW(SetModeSwitchIntent(ControlMode::global, false).perform(), std::runtime_error);
}

// The declarations themselves are in the intents' listing (tests/golden/intents/); the listing names the
// mode's choices by their raw values, and a picker shows their titles.
TEST_F(RoutingIntents, ThePickerShowsEachModeByItsTitle) {
  const ai::IntentInfo set = SetModeIntent::typeInfo();
  ASSERT_EQ(set.parameters.size(), 1u);
  std::vector<std::string> offered;
  // The choices are asked of an intent, here a new one with nothing set.
  for (const auto& [raw, display] : set.parameters[0].offeredValues(*set.make())) offered.push_back(raw + "=" + display.title);
  EXPECT_EQ(offered, (std::vector<std::string>{"rule=Rule", "global=Global", "direct=Direct"}));
}

TEST_F(RoutingIntents, ParametersFromText) {
  const ai::IntentInfo info = SetModeIntent::typeInfo();
  std::unique_ptr<ai::AnyIntent> intent = info.make();
  info.parameters[0].setFromText(*intent, "direct");
  // Text goes in as the raw value "direct" and reads back as the title "Direct", so the text read
  // back is not valid input.
  EXPECT_EQ(info.parameters[0].valueText(*intent), "Direct");
  EXPECT_THROW(info.parameters[0].setFromText(*intent, "Direct"), ai::ParameterError) << "raw values only";
  // The rejected text left the mode at direct, and the phase off selects the sentence about next
  // time.
  EXPECT_CALL(control(), setMode(WexlMode::direct)).WillOnce(Return(glance(Phase::off, WexlMode::direct)));
  EXPECT_EQ(intent->perform().dialog, "Wexl starts in Direct mode next time.");

  // A new intent has no mode, and performing it is an error rather than a default choice.
  std::unique_ptr<ai::AnyIntent> unset = info.make();
  EXPECT_THROW(unset->perform(), ai::ParameterError);
}

TEST(RoutingIntentsWithoutApp, UnregisteredControlIsAClearError) {
  // A plain TEST has no fixture to register a mock; removing the control also covers one left in
  // the shared manager.
  ai::AppDependencyManager::shared().remove<WexlControl>();
  try {
    SetModeIntent(WexlMode::rule).perform();
    FAIL() << "perform returned";
  } catch (const ai::DependencyError& e) {
    // The error names the missing type, so a forgotten registration can be traced.
    EXPECT_NE(std::string(e.what()).find("WexlControl"), std::string::npos);
  }
}

}  // namespace
}  // namespace wexl
