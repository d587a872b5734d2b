// The connection widget as the host frames it: its layout dump, accessibility tree and hit regions for
// every case in both families at a regular and an accessibility text size, at a fixed moment, in
// English; and the rules of which pieces each arrangement shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "UI/Accessibility.h"
#include "UI/TextSystem.h"
#include "WidgetCanvas.h"
#include "WidgetCases.h"
#include "MachineFonts.h"
#include "support/Golden.h"
#include "support/ScopedLocale.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using testing::WidgetFamily;

struct TextSize {
  std::string name;
  ui::DynamicTypeSize size;
};
// The names become part of the golden files' names, so renaming one means renaming those files.
const TextSize kTextSizes[] = {{"regular", ui::DynamicTypeSize::large},
                               {"accessibility3", ui::DynamicTypeSize::accessibility3}};

// The locale, time zone and system version are set anew for each test, because labels, times and
// the choice of intents depend on them. Tests lay out through draw(), which frames the widget at
// the fixed moment kWidgetNow; the text system is shared by all of them.
class ConnectionWidgetTest : public ::testing::Test {
 protected:
  testing::ScopedLocale locale_{fnd::Locale("en_US")};
  testing::ScopedTimeZone zone_{fnd::TimeZone("UTC")};
  testing::ScopedEnv version_{"SYSTEM_VERSION_MAJOR", "27"};
  static ui::TextSystem& text() {
    static ui::TextSystem system;
    return system;
  }

  static ui::PlacedView draw(const ConnectionGlance& g, const WidgetFamily& family,
                             ui::DynamicTypeSize size = ui::DynamicTypeSize::large) {
    ui::EnvironmentValues env = testing::widgetEnvironment(family, testing::kWidgetNow);
    env.dynamicTypeSize = size;
    return testing::layoutWidget(g, family, env, text());
  }
};

// The name has to be the short name of a listed family, such as "small" or "medium", since the
// search result is dereferenced directly.
const WidgetFamily& family(const std::string& shortName) {
  const auto& all = testing::connectionFamilies();
  return *std::find_if(all.begin(), all.end(), [&](const WidgetFamily& f) { return f.shortName == shortName; });
}

// Every placed view, depth first, with the first line of its dump ("Text (x, y, w, h) ...").
void eachView(const ui::PlacedView& p, const std::function<void(const ui::PlacedView&, const std::string&)>& visit) {
  // The dump covers the whole subtree but only its first line describes this view; the children
  // get theirs in the recursion. Leading spaces are stripped so that visitors can test how a line
  // begins, whatever its depth.
  std::string dump = ui::layoutDump(p);
  std::string first = dump.substr(0, dump.find('\n'));
  first.erase(0, first.find_first_not_of(' '));
  // An environment change has no line of its own: its dump begins with its child's.
  if (p.kind != "environment") visit(p, first);
  for (const auto& c : p.children) eachView(c, visit);
}

// Counts views, not occurrences: a line that holds the needle twice adds one. Matching is by
// substring, so callers put quotes in a symbol's name to keep "arrow.up" from also matching
// "arrow.up.right".
int count(const ui::PlacedView& root, const std::string& needle) {
  int n = 0;
  eachView(root, [&](const ui::PlacedView&, const std::string& line) { n += line.find(needle) != std::string::npos; });
  return n;
}

// Returns the first match in depth-first order, so a parent wins over its children and an earlier
// sibling over a later one; empty if nothing matches.
std::optional<ui::Rect> frameOf(const ui::PlacedView& root, const std::string& needle) {
  std::optional<ui::Rect> found;
  eachView(root, [&](const ui::PlacedView& p, const std::string& line) {
    if (!found && line.find(needle) != std::string::npos) found = p.frame;
  });
  return found;
}

TEST_F(ConnectionWidgetTest, EveryCaseInEveryFamilyAndTextSizeAsAReviewerReadsIt) {
  for (const testing::WidgetCase& c : testing::widgetCases()) {
    for (const WidgetFamily& f : testing::connectionFamilies()) {
      for (const TextSize& size : kTextSizes) {
        ui::PlacedView root = draw(c.glance, f, size.size);
        std::string out = ui::layoutDump(root) + "\naccessibility:\n" +
                          testing::prettyJSON(ui::accessibilityJSON(ui::accessibilityTree(root))) + "\nactions:\n" +
                          testing::prettyJSON(ui::hitRegionsJSON(ui::hitRegions(root))) + "\n";
        testing::expectMatchesGolden(out,
                                     "widgets/connection/" + c.name + "-" + f.shortName + "-" + size.name + ".txt");
      }
    }
  }
}

TEST_F(ConnectionWidgetTest, NamesInChineseJapaneseAndKoreanInEveryFamilyAndTextSize) {
  for (const testing::WidgetCase& c : testing::scriptWidgetCases()) {
    std::vector<std::string> names{c.glance.profile};
    if (c.glance.exit) names.push_back(c.glance.exit->title);
    if (c.glance.tailnetExit) names.push_back(c.glance.tailnetExit->title);
    // Without a font for these names the layout could not match the golden files. The skip leaves
    // the whole test, so the cases after this one are not compared either.
    if (std::string missing = testing::undrawableTexts(names); !missing.empty()) {
      GTEST_SKIP() << "no font on this machine draws " << missing << " (scripts/setup.sh installs fonts-noto-cjk)";
    }
    for (const WidgetFamily& f : testing::connectionFamilies()) {
      for (const TextSize& size : kTextSizes) {
        ui::PlacedView root = draw(c.glance, f, size.size);
        std::string out = ui::layoutDump(root) + "\naccessibility:\n" +
                          testing::prettyJSON(ui::accessibilityJSON(ui::accessibilityTree(root))) + "\n";
        testing::expectMatchesGolden(out,
                                     "widgets/connection/" + c.name + "-" + f.shortName + "-" + size.name + ".txt");
      }
    }
  }
}

TEST_F(ConnectionWidgetTest, EachArrangementShowsItsPiecesAndNoOthers) {
  struct Row {
    std::string caseName, family;
    ui::DynamicTypeSize size;
    int marks, chips, trafficFigures, modeBars;
  };
  // The local name `large` stands for the accessibility size, while DynamicTypeSize::large is the
  // regular one. The rows use the local names.
  const auto regular = ui::DynamicTypeSize::large, large = ui::DynamicTypeSize::accessibility3;
  const Row rows[] = {
      // The small widget: never the chip, the figures or the bar.
      {"on-tokyo-global", "small", regular, 1, 0, 0, 0},
      {"on-tokyo-global", "small", large, 1, 0, 0, 0},
      // The medium widget: the chip with a tailnet exit, the figures only while on with traffic.
      {"on-tokyo-global", "medium", regular, 1, 1, 2, 1},
      {"on-bare", "medium", regular, 1, 0, 0, 1},
      {"connecting", "medium", regular, 1, 1, 0, 1},
      {"off-tokyo-global", "medium", regular, 1, 1, 0, 1},
      {"on-direct", "medium", regular, 1, 0, 2, 1},
      // At an accessibility size: no mark and no figures, even while on with traffic.
      {"on-tokyo-global", "medium", large, 0, 1, 0, 1},
      {"on-bare", "medium", large, 0, 0, 0, 1},
  };
  // The list is kept in a variable so that both ends of each search, and the iterator it returns,
  // belong to the same container.
  auto cases = testing::widgetCases();
  for (const Row& row : rows) {
    auto it = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.name == row.caseName; });
    ASSERT_NE(it, cases.end()) << row.caseName;
    ui::PlacedView root = draw(it->glance, family(row.family), row.size);
    std::string where = row.caseName + " " + row.family + (row.size == large ? " large" : "");
    // The chip's TailscaleMark is an image as well, so it is subtracted to leave the widget's own
    // mark. For on-tokyo-global at medium, two image lines less one chip give one mark.
    EXPECT_EQ(count(root, "Image") - count(root, "\"TailscaleMark\""), row.marks) << where;
    EXPECT_EQ(count(root, "\"TailscaleMark\""), row.chips) << where;
    // One arrow stands for each direction, so 2 means that both figures are shown.
    EXPECT_EQ(count(root, "\"arrow.down\"") + count(root, "\"arrow.up\""), row.trafficFigures) << where;
    EXPECT_EQ(count(root, "roundedRectangle(12, continuous)"), row.modeBars) << where;
  }
}

TEST_F(ConnectionWidgetTest, EveryButtonCarriesThePublicIntentFrom27AndItsInAppTwinBefore) {
  struct Row {
    std::string version;
    std::vector<std::string> actions;  // front to back: the chip, the switch, the three segments
  };
  const Row rows[] = {
      {"27",
       {"SetExitNodeIntent(value: false)", "SetConnectionIntent(value: false, statusKnown: true)",
        "SetModeIntent(mode: rule)", "SetModeIntent(mode: global)", "SetModeIntent(mode: direct)"}},
      {"26",
       {"SetExitNodeInAppIntent(value: false)", "SetConnectionInAppIntent(value: false, statusKnown: true)",
        "SetModeInAppIntent(mode: rule)", "SetModeInAppIntent(mode: global)", "SetModeInAppIntent(mode: direct)"}},
  };
  for (const Row& row : rows) {
    // Overrides the fixture's version for this row only. It has to be set before the widget is
    // laid out, since that is when the buttons get their intents.
    testing::ScopedEnv version("SYSTEM_VERSION_MAJOR", row.version);
    ui::PlacedView root = draw(testing::widgetCases().front().glance, family("medium"));
    std::vector<std::string> actions;
    for (const ui::HitRegion& r : ui::hitRegions(root)) actions.push_back(r.action.description());
    // The whole sequence is compared, so an extra button or a changed front-to-back order fails
    // too.
    EXPECT_EQ(actions, row.actions) << row.version;
    // A click lands on the switch anywhere in its 44-point band, and on the chip beside it.
    auto hit = ui::hitTest(root, {322, 10});
    // The medium widget is 364 points wide with margins of 16, so the 52-point switch spans x 296
    // to 348. The point (322, 10) is at its middle but above its top edge at 16: the band that
    // answers is taller than what is drawn.
    ASSERT_TRUE(hit) << row.version;
    EXPECT_EQ(hit->action.description(), row.actions[1]);
    hit = ui::hitTest(root, {250, 52});
    ASSERT_TRUE(hit) << row.version;
    EXPECT_EQ(hit->action.description(), row.actions[0]);
    // Between the top row's controls and the mode bar nothing answers: the widget link's place.
    EXPECT_FALSE(ui::hitTest(root, {150, 75})) << row.version;
  }
}

TEST_F(ConnectionWidgetTest, TheSwitchKeepsTheTrailingEndOfTheTopRowWithOrWithoutTheChip) {
  auto cases = testing::widgetCases();
  for (const char* name : {"on-tokyo-global", "on-bare"}) {
    auto it = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.name == name; });
    for (const char* fam : {"small", "medium"}) {
      const WidgetFamily& f = family(fam);
      ui::PlacedView root = draw(it->glance, f);
      // The needle is the intent used from version 27, which the fixture sets; under an earlier
      // version the action has another name and nothing would be found.
      auto track = frameOf(root, "action=\"SetConnectionIntent");
      ASSERT_TRUE(track) << name << " " << fam;
      EXPECT_DOUBLE_EQ(track->maxX(), f.width - testing::kContentMargin) << name << " " << fam;
      EXPECT_DOUBLE_EQ(track->minY(), testing::kContentMargin) << name << " " << fam;
      EXPECT_DOUBLE_EQ(track->width, 52) << name << " " << fam;
    }
  }
}

TEST_F(ConnectionWidgetTest, TheTrafficColumnPutsTheDownloadedFigureAboveTheUploadedOneRightAligned) {
  ui::PlacedView root = draw(testing::widgetCases().front().glance, family("medium"));
  // The figures are found by their spoken labels, which depend on the first case's traffic and on
  // the English locale.
  auto down = frameOf(root, "label=\"Downloaded 1.22 GB\"");
  auto up = frameOf(root, "label=\"Uploaded 45.8 MB\"");
  ASSERT_TRUE(down);
  ASSERT_TRUE(up);
  // The tolerance lets the two rows touch, but not overlap.
  EXPECT_LT(down->maxY(), up->minY() + 1e-9);
  EXPECT_DOUBLE_EQ(down->maxX(), up->maxX());
  EXPECT_DOUBLE_EQ(down->maxX(), 364 - testing::kContentMargin);
}

TEST_F(ConnectionWidgetTest, TheContainerBackgroundFillsTheWholeWidgetAtTheFamilysScale) {
  for (const WidgetFamily& f : testing::connectionFamilies()) {
    ui::PlacedView root = draw(testing::widgetCases().front().glance, f);
    std::optional<ui::Rect> ground;
    double firstLine = 0;
    eachView(root, [&](const ui::PlacedView& p, const std::string& line) {
      // The background is recognised by its role, not its place in the tree, and only the first
      // one counts.
      if (!ground && p.role == ui::PlacedView::Role::containerBackground) ground = p.frame;
      if (firstLine == 0 && line.rfind("Stroke", 0) == 0) {
        // "lineWidth=" is ten characters long, so the number starts ten past the match, and
        // std::stod stops at the first character that is not part of it. Zero in firstLine means
        // that no stroke has been seen yet.
        firstLine = std::stod(line.substr(line.find("lineWidth=") + 10));
      }
    });
    ASSERT_TRUE(ground) << f.name;
    EXPECT_EQ(*ground, (ui::Rect{0, 0, f.width, f.height})) << f.name;
    double scale = f.shortName == "medium" ? 0.6 : 0.52;
    // An unscaled line is 26 wide, which gives 15.6 at medium and 13.52 at small. The tolerance
    // absorbs rounding in the dump's text.
    EXPECT_NEAR(firstLine, 26 * scale, 0.005) << f.name;
  }
}

TEST_F(ConnectionWidgetTest, AnyFamilyButMediumGetsTheSmallLayoutAndGround) {
  struct Row {
    std::string family;
    bool medium;
  };
  const Row rows[] = {
      {"systemMedium", true}, {"systemSmall", false}, {"systemLarge", false}, {"", false}, {"systemmedium", false}};
  // Each row gets the same glance and the same sizes, so a difference can only come from the
  // family's name. The comparison is exact: "systemmedium", without the capital, gets the small
  // layout, as does an empty name.
  for (const Row& row : rows) {
    ui::EnvironmentValues env;
    env.widgetFamily = row.family;
    env.now = testing::kWidgetNow;
    ConnectionWidgetView view{testing::widgetCases().front().glance};
    // The content is offered 332 by 138 points, the 364 by 170 of the background below less 16 on
    // each side.
    ui::PlacedView content = ui::layout(view.body(), {332, 138}, env, text());
    EXPECT_EQ(count(content, "roundedRectangle(12, continuous)"), row.medium ? 1 : 0) << row.family;
    ui::PlacedView ground = ui::layout(view.containerBackground(), {364, 170}, env, text());
    std::string first;
    eachView(ground, [&](const ui::PlacedView&, const std::string& line) {
      if (first.empty() && line.rfind("Stroke", 0) == 0) first = line;
    });
    EXPECT_NE(first.find(row.medium ? "lineWidth=15.6" : "lineWidth=13.52"), std::string::npos) << row.family << first;
  }
}

}  // namespace
}  // namespace wexl
