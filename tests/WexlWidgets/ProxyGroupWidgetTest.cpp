// The proxy group widget as the host frames it (large): its layout dump, accessibility tree and hit
// regions for every case at a regular and an accessibility text size, at a fixed moment, in English; and
// the rules of which members, footer, check mark, actions and link each case gets.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AppIntents/IntentCall.h"
#include "UI/Accessibility.h"
#include "UI/TextSystem.h"
#include "WidgetCanvas.h"
#include "GroupCases.h"
#include "WidgetCases.h"
#include "MachineFonts.h"
#include "support/Golden.h"
#include "support/ScopedLocale.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using Group = GroupsGlance::Group;
using testing::GroupCase;

const GroupCase& caseNamed(const std::string& name) {
  static const std::vector<GroupCase> all = testing::groupCases();
  for (const GroupCase& c : all) {
    if (c.name == name) return c;
  }
  throw std::logic_error("no case " + name);
}

ConnectionGlance connected(WexlMode mode) { return testing::groupCaseGlance(mode); }

struct TextSize {
  std::string name;
  ui::DynamicTypeSize size;
};
// The name becomes part of the golden file's name, as in "rule-twelve-regular.txt", so renaming a
// size here means renaming its golden files too.
const TextSize kTextSizes[] = {{"regular", ui::DynamicTypeSize::large},
                               {"accessibility3", ui::DynamicTypeSize::accessibility3}};

// The members pin what the drawing depends on besides the entry: the language, the time zone and
// the system version, which decides the intent a row carries. A test that wants another version
// declares its own ScopedEnv over this one.
class ProxyGroupWidgetTest : public ::testing::Test {
 protected:
  testing::ScopedLocale locale_{fnd::Locale("en_US")};
  testing::ScopedTimeZone zone_{fnd::TimeZone("UTC")};
  testing::ScopedEnv version_{"SYSTEM_VERSION_MAJOR", "27"};
  // One text system serves the tests of this program; it is made at the first draw and lives until
  // the program ends, so whatever state it gathers carries over from one test to the next.
  static ui::TextSystem& text() {
    static ui::TextSystem system;
    return system;
  }
  // Lays the framed widget out in the large family's size at the fixed moment and returns the
  // placed tree, from which the dump, the accessibility tree, the hit regions and the link are
  // read. Text size and rendering mode are set on the environment after it is made, so they
  // replace whatever widgetEnvironment chose.
  static ui::PlacedView draw(const ProxyGroupEntry& entry, ui::DynamicTypeSize size = ui::DynamicTypeSize::large,
                             ui::WidgetRenderingMode mode = ui::WidgetRenderingMode::fullColor) {
    const testing::WidgetFamily& family = testing::largeFamily();
    ui::EnvironmentValues env = testing::widgetEnvironment(family, testing::kWidgetNow);
    env.dynamicTypeSize = size;
    env.widgetRenderingMode = mode;
    return ui::layout(testing::framedGroupWidget(entry), {family.width, family.height}, env, text());
  }
};

// Every placed view's own dump line, depth first.
void eachLine(const ui::PlacedView& p, const std::function<void(const ui::PlacedView&, const std::string&)>& visit) {
  // The dump of a view covers its whole subtree, and its first line is the view's own. Cutting at
  // the newline keeps the children from being matched again through their parent, and stripping
  // the indentation gives visitors the same text at any depth.
  std::string dump = ui::layoutDump(p);
  std::string first = dump.substr(0, dump.find('\n'));
  first.erase(0, first.find_first_not_of(' '));
  // Environment nodes are passed over, but their children are still visited.
  if (p.kind != "environment") visit(p, first);
  for (const auto& c : p.children) eachLine(c, visit);
}

// Counts views, not occurrences: a line that holds the needle twice adds one. The needle is
// matched anywhere in the line, so callers add quotes or a font where a bare word could match more
// than they mean.
int count(const ui::PlacedView& root, const std::string& needle) {
  int n = 0;
  eachLine(root, [&](const ui::PlacedView&, const std::string& line) { n += line.find(needle) != std::string::npos; });
  return n;
}

// The member names the rows pick, front to back, and the intent type they run.
struct Rows {
  // Three parallel lists in the order of the hit regions. A call that lacks its proxy or group
  // parameter leaves that list shorter than the types, which the comparisons with five entries
  // would show.
  std::vector<std::string> names;
  std::vector<std::string> types;
  std::vector<std::string> groups;
};
Rows rowsOf(const ui::PlacedView& root) {
  Rows rows;
  for (const ui::HitRegion& r : ui::hitRegions(root)) {
    const ai::IntentCall* call = ai::intentCallOf(r.action);
    // Comparing the position with 0 makes this a prefix test: it takes SelectProxyIntent as well
    // as SelectProxyInAppIntent and drops the power switch and the mode bar.
    if (!call || call->type.find("SelectProxy") != 0) continue;
    rows.types.push_back(call->type);
    for (const auto& [name, value] : call->parameters) {
      // The proxy parameter is the group, a newline and the member: "Streaming\n🇸🇬 Singapore"
      // gives "🇸🇬 Singapore". With no newline find gives npos, npos + 1 wraps to 0, and the whole
      // value is kept.
      if (name == "proxy") rows.names.push_back(value.substr(value.find('\n') + 1));
      if (name == "group") rows.groups.push_back(value);
    }
  }
  return rows;
}

// Walks the whole tree, a parent before its children, so the labels come out in reading order,
// however deep the selected element sits.
void selectedLabels(const std::vector<ui::AccessibilityElement>& elements, std::vector<std::string>& out) {
  for (const ui::AccessibilityElement& e : elements) {
    if (e.traits.isSelected) out.push_back(e.label);
    selectedLabels(e.children, out);
  }
}

TEST_F(ProxyGroupWidgetTest, EveryCaseAtBothTextSizesAsAReviewerReadsIt) {
  for (const GroupCase& c : testing::groupCases()) {
    for (const TextSize& size : kTextSizes) {
      // One tree feeds the three sections, so the layout, the accessibility and the actions in a
      // golden file belong to the same drawing.
      ui::PlacedView root = draw(c.entry(), size.size);
      std::string out = ui::layoutDump(root) + "\naccessibility:\n" +
                        testing::prettyJSON(ui::accessibilityJSON(ui::accessibilityTree(root))) + "\nactions:\n" +
                        testing::prettyJSON(ui::hitRegionsJSON(ui::hitRegions(root))) + "\n";
      testing::expectMatchesGolden(out, "widgets/group/" + c.name + "-" + size.name + ".txt");
    }
  }
}

TEST_F(ProxyGroupWidgetTest, NamesInChineseJapaneseAndKoreanAtBothTextSizes) {
  for (const GroupCase& c : testing::scriptGroupCases()) {
    // Gathers the titles, not the identifiers with their flags. The exit's name needs no entry of
    // its own, being a member's title as well. The groups are dereferenced unchecked, so a case
    // added to scriptGroupCases must have a groups glance.
    std::vector<std::string> names{c.glance.profile};
    for (const Group& g : c.groups->groups) {
      names.push_back(g.name);
      for (const GroupsGlance::Member& m : g.members) names.push_back(m.title);
    }
    // The check comes before any comparison, since a golden file drawn with real glyphs cannot
    // match one drawn with boxes. The skip leaves the whole test, so any case after this one would
    // be skipped with it.
    if (std::string missing = testing::undrawableTexts(names); !missing.empty()) {
      GTEST_SKIP() << "no font on this machine draws " << missing << " (scripts/setup.sh installs fonts-noto-cjk)";
    }
    for (const TextSize& size : kTextSizes) {
      ui::PlacedView root = draw(c.entry(), size.size);
      std::string out = ui::layoutDump(root) + "\naccessibility:\n" +
                        testing::prettyJSON(ui::accessibilityJSON(ui::accessibilityTree(root))) + "\n";
      testing::expectMatchesGolden(out, "widgets/group/" + c.name + "-" + size.name + ".txt");
    }
  }
}

TEST_F(ProxyGroupWidgetTest, EachCaseShowsTheMembersOfItsWindowAndItsFooter) {
  const auto regular = ui::DynamicTypeSize::large, large = ui::DynamicTypeSize::accessibility3;
  struct Row {
    std::string caseName;
    ui::DynamicTypeSize size;
    std::string title;                 // the top row's title
    std::vector<std::string> members;  // by title
    std::optional<std::string> footer;
    bool dimmed;
  };
  // The window keeps two members before the picked one where it can: Paris at index 6 gives 4 to
  // 7, Frankfurt to Amsterdam. Hong Kong at index 1 would start before the list, so the window
  // starts at 0 and ends at Los Angeles. At the accessibility size one row is left, the picked
  // member, and the footer counts the rest: 12 - 1 = 11 and 5 - 1 = 4.
  const Row rows[] = {
      // Five slots, one kept for the footer line: four around the picked member, eight left out.
      {"rule-twelve", regular, "Proxy", {"Frankfurt", "London", "Paris", "Amsterdam"}, "8 more in Wexl", false},
      {"rule-twelve", large, "Proxy", {"Paris"}, "11 more in Wexl", false},
      // Exactly as many members as slots: all of them, no footer.
      {"rule-five", regular, "Streaming", {"Tokyo", "Hong Kong", "Singapore", "Los Angeles", "Frankfurt"},
       std::nullopt, false},
      {"rule-five", large, "Streaming", {"Hong Kong"}, "4 more in Wexl", false},
      // Groups unused: dimmed, the mode's note in place of the count, whatever the count.
      {"global-twelve", regular, "Proxy", {"Frankfurt", "London", "Paris", "Amsterdam"}, "Not used in Global mode",
       true},
      {"global-five", regular, "Streaming", {"Tokyo", "Hong Kong", "Singapore", "Los Angeles"},
       "Not used in Global mode", true},
      {"global-five", large, "Streaming", {"Hong Kong"}, "Not used in Global mode", true},
      {"direct-five", regular, "Streaming", {"Tokyo", "Hong Kong", "Singapore", "Los Angeles"},
       "Not used in Direct mode", true},
      {"unconfigured", regular, "Proxy", {"Frankfurt", "London", "Paris", "Amsterdam"}, "8 more in Wexl", false},
      {"unknown-identifier", regular, "Auto", {"Tokyo", "Hong Kong", "Singapore"}, std::nullopt, false},
      {"no-groups-glance", regular, "Wexl", {}, std::nullopt, false},
  };
  for (const Row& row : rows) {
    const std::string where = row.caseName + (row.size == large ? " large" : "");
    ui::PlacedView root = draw(caseNamed(row.caseName).entry(), row.size);
    const std::vector<ui::AccessibilityElement> tree = ui::accessibilityTree(root);
    std::vector<std::string> titles;
    for (const ui::AccessibilityElement& e : tree) {
      // The mode bar's buttons are labelled like "Rule mode", so the text " mode" tells them from
      // the rows. A member title holding that text would be dropped too. The loop reads top-level
      // elements and does not descend.
      if (e.role == "button" && e.label.find(" mode") == std::string::npos) titles.push_back(e.label);
    }
    EXPECT_EQ(titles, row.members) << where;
    ASSERT_FALSE(tree.empty()) << where;
    // The two extra characters are the comma and the space: for "Proxy" seven are compared, so a
    // longer name that merely starts with "Proxy" does not pass.
    EXPECT_EQ(tree.front().label.substr(0, row.title.size() + 2), row.title + ", ") << where;
    // Counted loosely first, by either kind of wording, and then by the exact quoted text: a
    // second footer or one with a wrong number fails, and so does one where none is due.
    const int footers = count(root, "more in Wexl") + count(root, "Not used in");
    EXPECT_EQ(footers, row.footer ? 1 : 0) << where;
    if (row.footer) {
      EXPECT_EQ(count(root, "\"" + *row.footer + "\""), 1) << where;
    }
    int dimmed = 0, grids = 0;
    // The rows sit under the tree's one opacity view, present even when not dimmed and absent when
    // there are no members. Dimmed means its line ends in " 0.55"; the length check keeps the
    // subtraction from wrapping below zero.
    eachLine(root, [&](const ui::PlacedView& p, const std::string& line) {
      if (p.kind != "opacity") return;
      ++grids;
      dimmed += line.size() > 5 && line.compare(line.size() - 5, 5, " 0.55") == 0;
    });
    EXPECT_EQ(dimmed, row.dimmed ? 1 : 0) << where;
    EXPECT_EQ(grids, row.members.empty() ? 0 : 1) << where;
    // The switch and the mode bar whatever the group.
    EXPECT_EQ(count(root, "action=\"SetConnectionIntent"), 1) << where;
    EXPECT_EQ(count(root, "action=\"SetModeIntent"), 3) << where;
  }
}

TEST_F(ProxyGroupWidgetTest, WithoutAGroupItSaysSoBetweenTheModeBarAndTheBottom) {
  ui::PlacedView root = draw(caseNamed("no-groups-glance").entry());
  std::optional<ui::Rect> note, bar;
  eachLine(root, [&](const ui::PlacedView& p, const std::string& line) {
    if (line.find("\"This profile has no group to pick a proxy in.\"") != std::string::npos) note = p.frame;
    // Takes the first background fill in depth-first order as the mode bar; without the check on
    // bar a later fill would replace it.
    if (!bar && line.find("[background] Fill") != std::string::npos) bar = p.frame;
  });
  ASSERT_TRUE(note);
  ASSERT_TRUE(bar);
  EXPECT_GT(note->minY(), bar->maxY());
  // Centred in the width: as far from either edge of the content.
  EXPECT_NEAR(note->minX() - testing::kContentMargin, 364 - testing::kContentMargin - note->maxX(), 0.5);
  EXPECT_TRUE(rowsOf(root).names.empty());
}

TEST_F(ProxyGroupWidgetTest, OnlyThePickedMemberHasTheCheckMarkTheGroundAndTheSelectedTrait) {
  struct Row {
    ui::WidgetRenderingMode mode;
    std::string ground;  // the picked row's fill
    int grounds;         // how many fills look so: in full colour the mode bar's is the same well
    std::string check;
  };
  // In full colour the picked row and the mode bar share a fill, hence 2. In the other two modes
  // the row's fill differs from the bar's, hence 1, while the count of all such rectangles below
  // stays 2.
  const Row rows[] = {
      {ui::WidgetRenderingMode::fullColor, "roundedRectangle(12, continuous) style=#1F4039", 2, "color=#B9F26B"},
      {ui::WidgetRenderingMode::accented, "roundedRectangle(12, continuous) style=primary@0.12", 1, "color=primary"},
      {ui::WidgetRenderingMode::vibrant, "roundedRectangle(12, continuous) style=primary@0.12", 1, "color=primary"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.mode));
    ui::PlacedView root = draw(caseNamed("rule-twelve").entry(), ui::DynamicTypeSize::large, row.mode);
    EXPECT_EQ(count(root, "\"checkmark\""), 1);
    EXPECT_EQ(count(root, "\"checkmark\" font=caption bold"), 1);
    int checks = 0;
    eachLine(root, [&](const ui::PlacedView&, const std::string& line) {
      if (line.find("\"checkmark\"") != std::string::npos) {
        checks += line.find(row.check) != std::string::npos;
        // The mark has to be accentable in each mode, not just in the accented one.
        EXPECT_NE(line.find("accentable"), std::string::npos) << line;
      }
    });
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(count(root, row.ground), row.grounds);
    EXPECT_EQ(count(root, "roundedRectangle(12, continuous)"), 2);
    // The picked member's title in semibold, the others regular.
    EXPECT_EQ(count(root, "\"Paris\" font=subheadline semibold"), 1);
    // Four rows are shown for twelve members, and Paris is the semibold one, which leaves three.
    EXPECT_EQ(count(root, "font=subheadline regular"), 3);
    std::vector<std::string> selected;
    selectedLabels(ui::accessibilityTree(root), selected);
    // Compared as a whole list, so a second selected row would fail as surely as a missing one.
    // The mode comes first because the bar precedes the rows.
    EXPECT_EQ(selected, (std::vector<std::string>{"Rule mode", "Paris"}));
  }
  // A group that goes through a member outside the window, or through none: no mark at all.
  Group unpicked = *caseNamed("rule-five").entry().group;
  // Works on a copy, so the shared case table keeps its pick for other tests.
  unpicked.picked.reset();
  ui::PlacedView root = draw({testing::kWidgetNow, connected(WexlMode::rule), unpicked});
  EXPECT_EQ(count(root, "\"checkmark\""), 0);
  EXPECT_EQ(count(root, "roundedRectangle(12, continuous)"), 1);  // the mode bar's alone
}

TEST_F(ProxyGroupWidgetTest, ARowPicksItsMemberWithThePublicIntentFrom27AndTheInAppTwinBefore) {
  for (const char* major : {"27", "26"}) {
    SCOPED_TRACE(major);
    // Hides the fixture's value for this pass and must stand before draw, since the rows get their
    // intents as the widget is made.
    testing::ScopedEnv version("SYSTEM_VERSION_MAJOR", major);
    ui::PlacedView root = draw(caseNamed("rule-five").entry());
    const Rows rows = rowsOf(root);
    const std::string type = std::string(major) == "27" ? "SelectProxyIntent" : "SelectProxyInAppIntent";
    EXPECT_EQ(rows.types, std::vector<std::string>(5, type));
    EXPECT_EQ(rows.groups, std::vector<std::string>(5, "Streaming"));
    EXPECT_EQ(rows.names, (std::vector<std::string>{"🇯🇵 Tokyo", "🇭🇰 Hong Kong", "🇸🇬 Singapore", "🇺🇸 Los Angeles",
                                                    "🇩🇪 Frankfurt"}));
    // A click anywhere across a row picks it: the third row, near its trailing end.
    const std::optional<ui::HitRegion> hit = ui::hitTest(root, {330, 110 + 2 * 46 + 22});
    // The point is 330 across and 110 + 2 * 46 + 22 = 224 down: rows start at 110 and are 46
    // apart, so this is 22 into the third row, Singapore.
    ASSERT_TRUE(hit);
    const ai::IntentCall* call = ai::intentCallOf(hit->action);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->description(), type + "(group: Streaming, proxy: Streaming\n🇸🇬 Singapore)");
  }
}

TEST_F(ProxyGroupWidgetTest, TheWidgetLinkOpensTheProxiesOfItsGroupOrOfNone) {
  struct Row {
    std::string caseName;
    std::string url;
  };
  const Row rows[] = {{"rule-twelve", "wexl://proxies?group=Proxy"},
                      {"rule-five", "wexl://proxies?group=Streaming"},
                      {"unknown-identifier", "wexl://proxies?group=Auto"},
                      {"no-groups-glance", "wexl://proxies"}};
  for (const Row& row : rows) {
    const ProxyGroupEntry entry = caseNamed(row.caseName).entry();
    // The link is checked twice, as the function computes it and as the drawn tree carries it. It
    // names the group that is shown, not the one configured: "Gone" falls back to the first group,
    // so the link says Auto.
    EXPECT_EQ(ProxyGroupWidget::link(entry), row.url) << row.caseName;
    EXPECT_EQ(ui::widgetURL(draw(entry)), row.url) << row.caseName;
  }
}

}  // namespace
}  // namespace wexl
