// The connection card as the runtime draws it under a sentence (360 points wide, its ideal height): its
// layout dump and accessibility tree for every case, at a fixed moment, in English.
#include <gtest/gtest.h>

#include <cmath>

#include "ConnectionSnippet.h"
#include "SnippetCases.h"
#include "UI/Accessibility.h"
#include "UI/TextSystem.h"
#include "support/Golden.h"
#include "support/ScopedLocale.h"

namespace wexl {
namespace {

class ConnectionSnippetTest : public ::testing::Test {
 protected:
  // As members, these are constructed before each test body runs, so every string and time is
  // produced under en_US and UTC whatever the machine is set to. The expected texts below depend
  // on that.
  testing::ScopedLocale locale_{fnd::Locale("en_US")};
  testing::ScopedTimeZone zone_{fnd::TimeZone("UTC")};
  // A function-local static is built on first use and then shared by the tests of this process, so
  // layouts here go through one text system.
  static ui::TextSystem& text() {
    static ui::TextSystem system;
    return system;
  }
};

TEST_F(ConnectionSnippetTest, EveryCaseAsAReviewerReadsIt) {
  for (const testing::SnippetCase& c : testing::snippetCases()) {
    ui::EnvironmentValues env;
    env.dynamicTypeSize = c.typeSize;
    env.now = testing::kSnippetNow;
    ConnectionSnippet snippet{c.glance};
    ui::PlacedView root = ui::layout(snippet.body(), {ConnectionSnippet::kCardWidth, std::nullopt}, env, text());
    // Layout and accessibility go into one text, so a change to either shows up in the same
    // golden. The golden is named after the case, so renaming a case means renaming its file too.
    std::string out = ui::layoutDump(root) + "\naccessibility:\n" +
                      wexl::testing::prettyJSON(ui::accessibilityJSON(ui::accessibilityTree(root))) + "\n";
    wexl::testing::expectMatchesGolden(out, "snippet/" + c.name + ".txt");
  }
}

TEST_F(ConnectionSnippetTest, TheLinesFollowThePhase) {
  struct Row {
    std::string name, first, second;
  };
  const std::vector<Row> rows{
      {"off-home", "Off", "Home \u00B7 Profile"},
      {"off-no-profile", "Off", ""},
      {"stopped-no-profile", "Stopped", ""},
      {"connecting", "Connecting\u2026", "Home \u00B7 Profile"},
      {"on-tokyo-global", "Tokyo", "Proxy \u00B7 Global"},
      {"on-direct", "Direct", "Direct mode"},
      {"on-bare", "Connected", "Rule mode"},
  };
  // Held in a local because begin() and end() must come from the same container and the found
  // iterator is used after the search.
  auto cases = testing::snippetCases();
  for (const Row& row : rows) {
    auto it = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.name == row.name; });
    // Stops before the iterator is dereferenced when a listed name has no matching case.
    ASSERT_NE(it, cases.end()) << row.name;
    ConnectionSnippet s{it->glance};
    EXPECT_EQ(s.firstLine(), row.first) << row.name;
    EXPECT_EQ(s.secondLine(), row.second) << row.name;
  }
}

TEST_F(ConnectionSnippetTest, TheConnectedTimeIsWholeSecondsInTheUnitsOfItsSize) {
  struct Row {
    double elapsed;
    std::optional<std::string> text;
  };
  ConnectionGlance g{.phase = ConnectionGlance::Phase::on};
  // Fractions are cut, not rounded: 59.99 stays "59s". 3725 is 1h 2m 5s, and the seconds are
  // dropped once hours show. A negative elapsed time puts the start in the future and reads as
  // "0s", while one too large to express gives an empty string.
  for (const Row& row : {Row{42.9, "42s"}, Row{59.99, "59s"}, Row{60, "1m"}, Row{3599, "59m"}, Row{3725, "1h 2m"},
                         Row{-5, "0s"}, Row{-1e300, "0s"}, Row{1e300, ""}, Row{INFINITY, ""}, Row{-INFINITY, "0s"}}) {
    g.since = testing::kSnippetNow - row.elapsed;
    std::optional<std::string> text = ConnectionSnippet{g}.connectedTime(testing::kSnippetNow);
    ASSERT_TRUE(text) << row.elapsed;
    EXPECT_EQ(*text, *row.text) << row.elapsed;
  }
  // A start that is not a number still counts as a start, so the result is an empty string.
  // Without any start it is nullopt, and callers can tell the two apart.
  g.since = fnd::Date{std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(ConnectionSnippet{g}.connectedTime(testing::kSnippetNow), std::string());
  g.since.reset();
  EXPECT_EQ(ConnectionSnippet{g}.connectedTime(testing::kSnippetNow), std::nullopt);
}

}  // namespace
}  // namespace wexl
