// Notifications as a notification server of the test's own receives them, their texts, and what
// posting says where nothing can show them.
#include <gtest/gtest.h>

#include <string>

#include "UserNotifications/Notifications.h"
#include "support/NotificationServer.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

namespace {

using wexl::testing::NotificationServer;
using wexl::testing::PrivateBus;
using wexl::testing::ScopedEnv;

TEST(Notifications, TextsAreCleanedAndTheBodyEscaped) {
  struct Case {
    const char* name;
    std::string text;
    std::string summary;
    std::string body;
  };
  // The summary is one line of plain text, so line breaks and tabs become spaces and markup stays
  // as typed; the body keeps them and escapes &, < and >, but not quotes. The control-character
  // string is given a length of 7 for 6 written bytes, which takes in the terminating NUL, and
  // that is dropped too. Malformed input gets one U+FFFD per bad byte, so the unfinished pair E2
  // 82 yields two.
  const Case cases[] = {
      {"plain", "Sent 3 files", "Sent 3 files", "Sent 3 files"},
      {"markup", "<b>a</b> & \"q\"", "<b>a</b> & \"q\"", "&lt;b&gt;a&lt;/b&gt; &amp; \"q\""},
      {"lines and tabs", "one\ntwo\tthree", "one two three", "one\ntwo\tthree"},
      {"control characters", std::string("a\x01" "b\x7f" "c\r", 7), "abc", "abc"},
      {"not UTF-8", "gr\xfc\xdf \xe2\x82", "gr\uFFFD\uFFFD \uFFFD\uFFFD", "gr\uFFFD\uFFFD \uFFFD\uFFFD"},
      {"UTF-8 kept", "grüß dich \u201Cdu\u201D", "grüß dich \u201Cdu\u201D", "grüß dich \u201Cdu\u201D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(un::summaryText(c.text), c.summary);
    EXPECT_EQ(un::bodyText(c.text), c.body);
  }
}

TEST(Notifications, LongTextsAreCutAtACharacterWithAnEllipsis) {
  // "ä" is two bytes: an odd bound falls inside one, which is never split.
  const std::string summary = un::summaryText(std::string(300, 'x'));
  // The ellipsis takes three bytes in UTF-8 and counts towards the bound, so the text itself gets
  // three bytes less.
  EXPECT_EQ(summary, std::string(un::kMaxSummaryBytes - 3, 'x') + "\u2026");
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "ä";
  const std::string cut = un::summaryText(umlauts);
  // The size may stay below the bound: when the room left for text is odd, the cut steps back one
  // byte to keep the last "ä" whole. The final five bytes are then that letter's two and the
  // ellipsis's three.
  EXPECT_LE(cut.size(), un::kMaxSummaryBytes);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
  EXPECT_EQ(cut.substr(cut.size() - 5, 2), "ä");
  // The body's bound is on the text, before its escapes.
  const std::string body = un::bodyText(std::string(un::kMaxBodyBytes, '<'));
  // A body exactly at the bound is not cut, although each "<" grows to the four bytes of "&lt;".
  // One byte more and it is cut first and escaped afterwards, so no escape is ever split.
  EXPECT_EQ(body.size(), un::kMaxBodyBytes * 4);
  EXPECT_EQ(un::bodyText(std::string(un::kMaxBodyBytes + 1, '<')),
            [] {
              std::string escaped;
              for (std::size_t i = 0; i < un::kMaxBodyBytes - 3; ++i) escaped += "&lt;";
              return escaped + "\u2026";
            }());
}

TEST(Notifications, ANotificationReachesTheServerWithItsSenderAndUrgency) {
  const PrivateBus bus;
  const NotificationServer server(bus.address());
  struct Case {
    un::Sender sender;
    un::Notification notification;
    std::string urgency;
  };
  const Case cases[] = {
      {{.appName = "Lamps", .icon = "org.example.lamps", .desktopEntry = "org.example.lamps"},
       {.summary = "Could not turn on the lamp", .body = "the bulb <is> gone", .urgency = un::Urgency::critical},
       "2"},
      {{.appName = "Lamps"}, {.summary = "Sent"}, "1"},
  };
  // Starting from 0 makes the first comparison reject an id of 0 as well; the second then checks
  // that a new notification gets a new id.
  std::uint32_t lastId = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const un::PostResult result = un::post(c.sender, c.notification);
    ASSERT_TRUE(result.posted) << result.why;
    EXPECT_NE(result.id, lastId);
    lastId = result.id;
    // The loop waits for i + 1 notifications because at(i) throws if the server has not recorded
    // this one yet.
    ASSERT_TRUE(server.waitFor(i + 1));
    const wexl::testing::ReceivedNotification got = server.received().at(i);
    EXPECT_EQ(got.appName, c.sender.appName);
    EXPECT_EQ(got.icon, c.sender.icon);
    EXPECT_EQ(got.summary, c.notification.summary);
    EXPECT_EQ(got.body, un::bodyText(c.notification.body));
    EXPECT_EQ(got.replacesId, 0u);
    EXPECT_TRUE(got.actions.empty());
    // In the notification protocol -1 leaves the expiry to the server, and a replaced id of 0 asks
    // for a new notification.
    EXPECT_EQ(got.expireTimeout, -1);
    EXPECT_EQ(got.hints.at("urgency"), c.urgency);
    if (c.sender.desktopEntry.empty()) {
      EXPECT_EQ(got.hints.count("desktop-entry"), 0u);
    } else {
      EXPECT_EQ(got.hints.at("desktop-entry"), c.sender.desktopEntry);
    }
  }
  // The check in the loop compares with bodyText() itself and would hold even if that escaped
  // nothing, so the expected text is spelled out once here.
  EXPECT_EQ(server.received().at(0).body, "the bulb &lt;is&gt; gone");
}

TEST(Notifications, WithoutABusOrAServerNothingIsPostedAndPostingSaysWhy) {
  const un::Sender sender{.appName = "Lamps"};
  {
    // The block ends this override before the private bus is built, so the disabled address does
    // not carry over to the second half.
    const ScopedEnv none("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    const un::PostResult result = un::post(sender, {.summary = "hello"});
    EXPECT_FALSE(result.posted);
    EXPECT_EQ(result.why, "there is no session bus");
  }
  // This time a bus runs but no NotificationServer is attached to it, so the reason given has to
  // be a different one.
  const PrivateBus bus;
  const un::PostResult result = un::post(sender, {.summary = "hello"});
  EXPECT_FALSE(result.posted);
  EXPECT_EQ(result.why, "no notification server runs on the session bus");
}

}  // namespace
