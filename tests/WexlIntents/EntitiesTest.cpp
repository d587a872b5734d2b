/*
 * Checks the value types that intents hand around, then the toggle and the error type built beside
 * them. The entity tests construct records directly and compare identifiers, derived names and
 * flags. The toggle tests run WexlControl's own toggle() on a mock that supplies status(),
 * connect() and disconnect(), so they pin down which call follows which status and what comes
 * back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include <Foundation/Locale.h>

#include "support/MockControl.h"
#include "WexlIntents/Entities.h"
#include "WexlIntents/WexlControl.h"

namespace wexl {
namespace {

TEST(Entities, IdentifiersJoinTwoNamesWithALineFeed) {
  const ProxyEntity tokyo("Auto", "\U0001F1EF\U0001F1F5 Tokyo", "Tokyo");
  EXPECT_EQ(tokyo.id(), "Auto\n\U0001F1EF\U0001F1F5 Tokyo");
  // The group name is part of the identifier, so two entities that differ in nothing else must not
  // compare as one record.
  EXPECT_NE(tokyo.id(), ProxyEntity("Streaming", "\U0001F1EF\U0001F1F5 Tokyo", "Tokyo").id())
      << "the same proxy in two groups is two records";
  const TailnetDeviceEntity nas("acct-1", "peer-9", "nas", true, "example.ts.net", "nas.example.ts.net", {"100.64.0.9"},
                                "linux");
  EXPECT_EQ(nas.id(), "acct-1\npeer-9");
  EXPECT_EQ(nas.addresses(), std::vector<std::string>{"100.64.0.9"});
}

// The order matters because the whole list is compared: the readable name first, then the peer
// identifier, then the addresses in the order given. The country and the online flag don't appear
// in it.
TEST(Entities, ExitNodeNamesAreNameThenPeerThenAddresses) {
  const TailnetExitNodeEntity node("acct", "peer-7", "Tokyo box", "Japan", true, {"100.64.0.7", "fd7a::7"});
  EXPECT_EQ(node.id(), "acct\npeer-7");
  EXPECT_EQ(node.names(), (std::vector<std::string>{"Tokyo box", "peer-7", "100.64.0.7", "fd7a::7"}));
}

TEST(Entities, PingIsAnsweredExactlyWhenItHasALatency) {
  EXPECT_FALSE(TailnetPingEntity("nas", std::nullopt, "").answered());
  // A latency of 0.0 is still an answer: what counts is whether a value is present, not whether it
  // is non-zero.
  EXPECT_TRUE(TailnetPingEntity("nas", 0.0, "Direct").answered());
  EXPECT_EQ(TailnetPingEntity(), TailnetPingEntity("", std::nullopt, ""));
}

TEST(Entities, TailnetStatusJoinsTheAccountNames) {
  // The joined account names depend on the process-wide current locale, so it is set here and
  // cleared on the last line. The EXPECT checks in between don't return early, so a failed one
  // still reaches that reset.
  fnd::Locale::setCurrent(fnd::Locale("en_US"));
  EXPECT_EQ(TailnetStatusEntity({}, std::nullopt), TailnetStatusEntity());
  const TailnetStatusEntity two({"Work", "Home"}, std::string("nas"));
  EXPECT_TRUE(two.connected());
  EXPECT_EQ(two.accountName(), "Work and Home");
  EXPECT_TRUE(two.usingExitNode());
  EXPECT_EQ(two.exitNodeName(), "nas");
  // With three names en_US puts a comma before "and", while two names are joined by "and" alone.
  EXPECT_EQ(TailnetStatusEntity({"Work", "Home", "Lab"}, std::nullopt).accountName(), "Work, Home, and Lab");
  fnd::Locale::setCurrent(std::nullopt);
}

TEST(Entities, DNSChoiceRawValues) {
  EXPECT_EQ(fnd::fromRawValue<TailnetDNSChoice>("toggle"), TailnetDNSChoice::toggle);
  // Raw values match by exact case, so "On" is no choice at all and gives nullopt instead of an
  // error.
  EXPECT_EQ(fnd::fromRawValue<TailnetDNSChoice>("On"), std::nullopt);
  EXPECT_EQ(fnd::rawValue(TailnetDNSChoice::off), "off");
}

ConnectionGlance withPhase(ConnectionGlance::Phase phase) {
  return ConnectionGlance{.phase = phase};
}

TEST(WexlControlToggle, DisconnectsWhatIsOnOrComingOnAndConnectsTheRest) {
  using Phase = ConnectionGlance::Phase;
  struct Row {
    Phase status;
    bool disconnects;
  };
  // Connecting counts as on, so toggling cancels an attempt under way. Disconnecting, unavailable
  // and unknown all count as not on and lead to connect().
  for (Row row : {Row{Phase::connecting, true}, Row{Phase::on, true}, Row{Phase::off, false},
                  Row{Phase::disconnecting, false}, Row{Phase::unavailable, false}, Row{Phase::unknown, false}}) {
    ::testing::StrictMock<MockControl> control;
    // The strict mock fails on any call without an expectation, so a second status() or the
    // opposite action would be caught as well as a missing call.
    EXPECT_CALL(control, status()).WillOnce(::testing::Return(withPhase(row.status)));
    const ConnectionGlance after = withPhase(row.disconnects ? Phase::disconnecting : Phase::connecting);
    if (row.disconnects) {
      EXPECT_CALL(control, disconnect()).WillOnce(::testing::Return(after));
    } else {
      EXPECT_CALL(control, connect()).WillOnce(::testing::Return(after));
    }
    // In each row the result's phase differs from the starting status, so equality shows that
    // toggle() returns what the action returned, not the status it read first.
    EXPECT_EQ(control.toggle(), after) << fnd::rawValue(row.status);
  }
}

TEST(WexlControlToggle, FailuresReachTheCallerUnchanged) {
  ::testing::StrictMock<MockControl> control;
  // Status is off, so toggle() goes on to connect(), whose exception must come out with its type
  // and text intact.
  EXPECT_CALL(control, status()).WillOnce(::testing::Return(withPhase(ConnectionGlance::Phase::off)));
  EXPECT_CALL(control, connect()).WillOnce(::testing::Throw(std::runtime_error("no proxies")));
  try {
    control.toggle();
    FAIL() << "toggle returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no proxies");
  }
}

TEST(WexlIntentError, ShowsItsMessageVerbatim) {
  // The percent sign is there on purpose: if the message were used as a format string, "% s" could
  // be altered or swallowed.
  const WexlIntentError error("Wexl has no proxies yet: 100% sure");
  EXPECT_EQ(error.message(), "Wexl has no proxies yet: 100% sure");
  EXPECT_EQ(error.localizedStringResource(), error.message());
  EXPECT_STREQ(error.what(), "Wexl has no proxies yet: 100% sure");
}

}  // namespace
}  // namespace wexl
