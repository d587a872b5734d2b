/*
 * Checks the in-app intents against the public ones they mirror. The first test compares
 * declarations: the same title and parameters, but hidden from discovery and without description
 * or summary. The others perform the intents against a mock control and check which calls reach
 * it, that success returns an empty result, and that errors arrive unaltered.
 */
#include "WexlIntents/InAppIntents.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <AppIntents/Runner.h>

#include "support/MockControl.h"
#include "WexlIntents/ConnectionIntents.h"
#include "WexlIntents/TailnetIntents.h"

namespace wexl {
namespace {

using ::testing::_;
using ::testing::Return;
using ::testing::Throw;

// Gives each test control(), the mock that the intents' calls arrive at; perform() takes no
// control as an argument.
class InAppIntents : public testing::MockControlTest<> {};

ConnectionGlance glance(ConnectionGlance::Phase phase) {
  ConnectionGlance g;
  g.phase = phase;
  return g;
}

TEST_F(InAppIntents, DeclareThemselvesAsTheirTwinsWithTheirOwnAttributes) {
  struct Row {
    ai::IntentInfo twin;
    ai::IntentInfo publicIntent;
  };
  // Each row pairs an in-app intent with its public counterpart. A parameter added to or changed
  // in one of them must be matched in the other, or the comparison below fails.
  for (const Row& row : {
           Row{SetConnectionInAppIntent::typeInfo(), SetConnectionIntent::typeInfo()},
           Row{SetModeSwitchInAppIntent::typeInfo(), SetModeSwitchIntent::typeInfo()},
           Row{SetModeInAppIntent::typeInfo(), SetModeIntent::typeInfo()},
           Row{SetExitNodeInAppIntent::typeInfo(), SetExitNodeIntent::typeInfo()},
           Row{SelectProxyInAppIntent::typeInfo(), SelectProxyIntent::typeInfo()},
       }) {
    const ai::IntentInfo& twin = row.twin;
    EXPECT_EQ(twin.title, row.publicIntent.title) << twin.typeName;
    EXPECT_FALSE(twin.isDiscoverable) << twin.typeName;
    // The whole set is compared, so an additional mode fails as well as a missing one.
    EXPECT_EQ(twin.supportedModes, (std::set{ai::IntentMode::background, ai::IntentMode::foregroundDynamic}));
    EXPECT_EQ(twin.authenticationPolicy, ai::AuthenticationPolicy::requiresAuthentication);
    EXPECT_EQ(twin.allowedExecutionTargets, std::nullopt) << twin.typeName;
    EXPECT_FALSE(twin.description) << twin.typeName;
    EXPECT_FALSE(twin.parameterSummary) << twin.typeName;
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(twin.parameters.size(), row.publicIntent.parameters.size()) << twin.typeName;
    for (std::size_t i = 0; i < twin.parameters.size(); ++i) {
      const ai::ParameterInfo& mine = twin.parameters[i];
      const ai::ParameterInfo& theirs = row.publicIntent.parameters[i];
      EXPECT_EQ(mine.name, theirs.name);
      EXPECT_EQ(mine.title, theirs.title);
      EXPECT_EQ(mine.typeName, theirs.typeName);
      EXPECT_EQ(mine.defaultValue, theirs.defaultValue) << mine.name;
      EXPECT_EQ(mine.isSetValue, theirs.isSetValue) << mine.name;
    }
  }
  // A default-built intent takes the status as known but holds no value yet. The single
  // constructor argument sets statusKnown, so false there says nothing about on or off.
  EXPECT_EQ(SetConnectionInAppIntent().statusKnown, true);
  EXPECT_EQ(SetConnectionInAppIntent().value, std::nullopt);
  EXPECT_EQ(SetConnectionInAppIntent(false).statusKnown, false);
  EXPECT_EQ(SetModeSwitchInAppIntent().mode, ControlMode::global);
  EXPECT_EQ(SetModeInAppIntent().mode, std::nullopt);
  EXPECT_EQ(SetExitNodeInAppIntent(true).value, true);
}

TEST_F(InAppIntents, ActAsTheirTwinsAndSayNothing) {
  {
    ::testing::InSequence order;
    // The sequence covers the expectations made inside this block and still applies after it
    // closes, so the four performs below must reach the control in this order.
    EXPECT_CALL(control(), connect()).WillOnce(Return(glance(ConnectionGlance::Phase::on)));
    EXPECT_CALL(control(), setMode(WexlMode::rule)).WillOnce(Return(glance(ConnectionGlance::Phase::on)));
    EXPECT_CALL(control(), setMode(WexlMode::direct)).WillOnce(Return(glance(ConnectionGlance::Phase::off)));
    EXPECT_CALL(control(), setExitNode(true));
  }
  // With the status known the value is obeyed directly: connect() is called without asking for the
  // status first.
  EXPECT_TRUE(SetConnectionInAppIntent(true, true).perform().isEmpty());
  SetModeSwitchInAppIntent modeSwitch(ControlMode::direct);
  // The switch stands for one mode: on would select Direct, and off goes back to Rule, whatever
  // mode the intent carries.
  modeSwitch.value = false;
  EXPECT_TRUE(modeSwitch.perform().isEmpty()) << "off means Rule";
  // Off, the public intent would say the mode applies next time; the twin shows nothing.
  EXPECT_TRUE(SetModeInAppIntent(WexlMode::direct).perform().isEmpty());
  EXPECT_TRUE(SetExitNodeInAppIntent(true).perform().isEmpty());
}

TEST_F(InAppIntents, ConnectionTwinTogglesWhenTheStatusIsUnknown) {
  // Toggling asks the app what there is, then flips it, whatever the switch's value said.
  EXPECT_CALL(control(), status()).WillOnce(Return(glance(ConnectionGlance::Phase::off)));
  EXPECT_CALL(control(), connect()).WillOnce(Return(glance(ConnectionGlance::Phase::on)));
  // The argument marks the status as unknown. The value set next would mean disconnecting if it
  // were obeyed, so the connect() expected above shows that it is ignored and the status decides:
  // off becomes on.
  SetConnectionInAppIntent unknown(false);
  unknown.value = false;
  EXPECT_TRUE(unknown.perform().isEmpty());
}

TEST_F(InAppIntents, ProxyTwinRefusesAProxyOfAnotherGroupBeforeCallingTheApp) {
  const ProxyGroupEntity proxyGroup("Proxy", "Tokyo", {ProxyEntity("Proxy", "🇯🇵 Tokyo", "Tokyo")});
  const ProxyEntity elsewhere("Auto", "🇺🇸 Seattle", "Seattle");
  try {
    // The refusal names the proxy by its title and the group by its name. No selectProxy
    // expectation exists yet at this point, as the request should end before reaching the app.
    SelectProxyInAppIntent(proxyGroup, elsewhere).perform();
    ADD_FAILURE() << "a proxy of another group was picked";
  } catch (const WexlIntentError& e) {
    EXPECT_EQ(e.message(), "Seattle isn't one of Proxy's proxies.");
  }
  // The app gets the proxy's full name, flag included, and then the group name; the shorter title
  // is for display.
  EXPECT_CALL(control(), selectProxy("🇯🇵 Tokyo", "Proxy"));
  EXPECT_TRUE(SelectProxyInAppIntent(proxyGroup, proxyGroup.members()[0]).perform().isEmpty());
}

TEST_F(InAppIntents, FailuresPassThroughUnchanged) {
  EXPECT_CALL(control(), setExitNode(false)).WillOnce(Throw(std::runtime_error("No exit node has been chosen yet")));
  try {
    // Runs through the intent runner instead of calling perform(), so the parameter starts as the
    // text "false" and must arrive as a bool. It also shows that the runner doesn't wrap or
    // replace the exception.
    ai::IntentRunner().run(SetExitNodeInAppIntent::typeInfo(), {{"value", "false"}});
    // Records a failure if run() returns normally, since without it a swallowed exception would
    // skip the check of the message.
    ADD_FAILURE() << "the failure was swallowed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No exit node has been chosen yet");
  }
}

}  // namespace
}  // namespace wexl
