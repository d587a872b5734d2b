// The widget pieces' geometry, tinted-mode rules, accessibility and actions, read from what the layout
// places (frames, the dump's lines), the hit regions and the accessibility tree.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "AppIntents/IntentCall.h"
#include "UI/Accessibility.h"
#include "UI/Render.h"
#include "UI/TextSystem.h"
#include "WexlWidgets/WidgetParts.h"
#include "support/ScopedLocale.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using Phase = ConnectionGlance::Phase;
using ui::makeView;
using ui::WidgetRenderingMode;

// Lays out widget pieces one at a time and checks what comes out; only two of the tests go on to
// draw pixels. The fixture fixes locale, time zone and system version, and place() puts a piece
// inside a margin at a fixed time. find() and lineOf() then search the placed tree by the text of
// its dump, and most tests compare frames, style words, hit regions or accessibility elements with
// a table of rows. Since the matching is on text, a change in the dump's wording fails these tests
// even when the widget looks the same.
constexpr fnd::Date kNow{800000000};
// Pieces are laid out this far from the origin, so that bands reaching beyond them stay positive.
constexpr double kInset = 50;

// Gtest builds a new fixture for each test, so these settings are made again before every body
// runs.
class WidgetPartsTest : public ::testing::Test {
 protected:
  // The expected labels are English words and figures such as "1.22 GB", so the locale may not
  // come from the machine.
  testing::ScopedLocale locale_{fnd::Locale("en_US")};
  testing::ScopedTimeZone zone_{fnd::TimeZone("UTC")};
  // The version decides which intent types the rows expect: SetConnectionIntent at 27 and 28,
  // SetConnectionInAppIntent at 26. A test that does not set its own runs as 27.
  testing::ScopedEnv version_{"SYSTEM_VERSION_MAJOR", "27"};

  // Built on the first call and then shared by all the tests in the process, so a test should
  // leave nothing behind in it.
  static ui::TextSystem& text() {
    static ui::TextSystem system;
    return system;
  }
  // The padding moves a piece's top left corner to (50, 50), which is why the expected frames are
  // written from kInset. Colour scheme is left at its default; tests that need a certain scheme
  // build their own environment.
  static ui::PlacedView place(const ui::View& v, ui::ProposedSize proposal = {},
                              WidgetRenderingMode mode = WidgetRenderingMode::fullColor,
                              ui::DynamicTypeSize size = ui::DynamicTypeSize::large) {
    ui::EnvironmentValues env;
    env.widgetRenderingMode = mode;
    env.dynamicTypeSize = size;
    env.now = kNow;
    ui::ProposedSize p = proposal;
    // The proposal is meant for the piece itself, so the padding is added to it first: {332, 44}
    // becomes {432, 144}, and the padding takes the 100 back. An unset dimension, as in {200, {}},
    // stays unset.
    if (p.width) *p.width += 2 * kInset;
    if (p.height) *p.height += 2 * kInset;
    return ui::layout(v.padding(kInset), p, env, text());
  }
};

// The view points into the walked tree, so a Line is good only while that root is alive and
// unchanged.
struct Line {
  const ui::PlacedView* view;
  std::string text;  // the first line of the view's dump, without indentation
};

// Flattens the tree depth first, a parent before its children and the children in their order.
// Tests that count lines or join one letter per segment rely on that order.
std::vector<Line> lines(const ui::PlacedView& root) {
  std::vector<Line> out;
  // A std::function and not a plain auto lambda, because the body has to call itself by name.
  std::function<void(const ui::PlacedView&)> walk = [&](const ui::PlacedView& p) {
    std::string dump = ui::layoutDump(p);
    // The dump covers the whole subtree, so only the part before the first newline is about this
    // view. With no newline, find gives npos and substr keeps everything.
    std::string first = dump.substr(0, dump.find('\n'));
    first.erase(0, first.find_first_not_of(' '));
    // "[background] Fill ..." reads as "Fill ...".
    if (first.rfind('[', 0) == 0) first.erase(0, first.find("] ") + 2);
    // An environment change has no line of its own: its dump begins with its child's.
    if (p.kind != "environment") out.push_back({&p, first});
    // Done for environment views too, so skipping their own line loses nothing beneath them.
    for (const auto& c : p.children) walk(c);
  };
  walk(root);
  return out;
}

// The first view whose dump line starts with `kind` and contains `needle`.
const ui::PlacedView* find(const ui::PlacedView& root, const std::string& kind, const std::string& needle = "") {
  // rfind with position 0 can match only at the start, so this is a prefix test: "Stroke" also
  // accepts a "StrokeBorder" line. The default empty needle is found in any line.
  for (const Line& l : lines(root)) {
    if (l.text.rfind(kind, 0) == 0 && l.text.find(needle) != std::string::npos) return l.view;
  }
  // Callers assert on this before they read a frame through the pointer.
  return nullptr;
}
// The same search as find(), giving the text instead. No match gives an empty string, which tests
// use both ways: compared with "" it proves a view is absent, and searched for a style it yields
// npos and fails the check.
std::string lineOf(const ui::PlacedView& root, const std::string& kind, const std::string& needle = "") {
  for (const Line& l : lines(root)) {
    if (l.text.rfind(kind, 0) == 0 && l.text.find(needle) != std::string::npos) return l.text;
  }
  return {};
}

// Pixels per point: at 4, the point (37, 15) is read at pixel (148, 60).
ui::RenderOptions scaled(double scale) {
  ui::RenderOptions o;
  o.scale = scale;
  return o;
}

// Fields not named here keep their defaults, so a test sets just the ones its rows are about.
ConnectionGlance glanceIn(Phase phase) {
  return ConnectionGlance{.phase = phase, .profile = "Home"};
}

TEST_F(WidgetPartsTest, TheSwitchIsSizedByItsWidthAndAnswersInABandAtLeast44Tall) {
  struct Row {
    double width, height, knob, symbolSize, pad;
  };
  const Row rows[] = {
      {52, 30, 24, 10.8, 7},
      {77, 44, 35.2, 15.84, 0},
      {100, 57, 45.6, 20.52, 0},
      {70, 40, 32, 14.4, 2},
      // 4/7 of 35 is exactly 20; of 36, 20.57, rounded up.
      {35, 20, 16, 7.2, 12},
      {36, 21, 16.8, 7.56, 11.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    EXPECT_DOUBLE_EQ(SwitchFace::height(row.width), row.height);
    EXPECT_DOUBLE_EQ(SwitchFace::tapPad(row.width), row.pad);
    ui::PlacedView root = place(makeView(PowerToggle{glanceIn(Phase::off), row.width}));
    const ui::PlacedView* toggle = find(root, "Toggle");
    ASSERT_NE(toggle, nullptr);
    // The toggle keeps its drawn size in the layout. The taller band shows up only in the hit
    // region, so it takes no room from the neighbours.
    EXPECT_EQ(toggle->frame, (ui::Rect{kInset, kInset, row.width, row.height}));
    const ui::PlacedView* knob = find(root, "Fill", "circle");
    ASSERT_NE(knob, nullptr);
    // Compared with a tolerance because products such as 0.8 times 57 have no exact binary value.
    EXPECT_NEAR(knob->frame.width, row.knob, 1e-9);
    EXPECT_NEAR(knob->frame.height, row.knob, 1e-9);
    // Off: the knob sits at the leading end, inset by a tenth of the height.
    EXPECT_NEAR(knob->frame.x, kInset + row.height / 10, 1e-9);
    // The same inset from the top, which centres the knob: 3 + 24 + 3 makes the height of 30.
    EXPECT_NEAR(knob->frame.y, kInset + row.height / 10, 1e-9);
    const ui::PlacedView* symbol = find(root, "Symbol", "\"power\"");
    ASSERT_NE(symbol, nullptr);
    EXPECT_NEAR(ui::resolve(symbol->environment->font).size, row.symbolSize, 1e-9);
    EXPECT_EQ(ui::resolve(symbol->environment->font).weight, ui::FontWeight::bold);

    std::vector<ui::HitRegion> regions = ui::hitRegions(root);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].shape.kind(), ui::Shape::Kind::rectangle);
    // At width 52 the band starts 7 above the switch and is 30 + 2 * 7 = 44 tall. At width 100 the
    // pad is 0 and the switch's own 57 is the band.
    EXPECT_EQ(regions[0].frame, (ui::Rect{kInset, kInset - row.pad, row.width, row.height + 2 * row.pad}));
    const double midX = kInset + row.width / 2;
    // Points a quarter inside and a quarter outside each edge pin the boundary without depending
    // on how a point exactly on it is decided.
    EXPECT_TRUE(ui::hitTest(root, {midX, kInset - row.pad + 0.25}));
    EXPECT_TRUE(ui::hitTest(root, {midX, kInset + row.height + row.pad - 0.25}));
    EXPECT_FALSE(ui::hitTest(root, {midX, kInset - row.pad - 0.25}));
    EXPECT_FALSE(ui::hitTest(root, {midX, kInset + row.height + row.pad + 0.25}));
    // The band grows up and down but not sideways, so a point just before the leading edge misses.
    EXPECT_FALSE(ui::hitTest(root, {kInset - 0.25, kInset + row.height / 2}));
  }
}

TEST_F(WidgetPartsTest, TheKnobAndTrackFollowTheStateAndTheRenderingMode) {
  struct Row {
    WidgetRenderingMode mode;
    bool on;
    std::string track, border, knob, symbol;
  };
  // An empty track or border means that no such view may be placed at all, not that its style is
  // free.
  const Row rows[] = {
      {WidgetRenderingMode::fullColor, true, "style=#B9F26B", "style=#EEF5EC@0 lineWidth=1", "style=#163A31",
       "color=#B9F26B"},
      {WidgetRenderingMode::fullColor, false, "style=#234A41", "style=#EEF5EC@0.22 lineWidth=1", "style=#EEF5EC",
       "color=#163A31"},
      // Tinted: plain primary knobs, the symbol clear, the on track accentable.
      {WidgetRenderingMode::accented, true, "style=primary@0.35 accentable", "", "style=primary", "color=#000000@0"},
      {WidgetRenderingMode::accented, false, "", "style=primary@0.45 lineWidth=1.5", "style=primary@0.6",
       "color=#000000@0"},
      {WidgetRenderingMode::vibrant, true, "style=primary@0.35 accentable", "", "style=primary", "color=#000000@0"},
      {WidgetRenderingMode::vibrant, false, "", "style=primary@0.45 lineWidth=1.5", "style=primary@0.6",
       "color=#000000@0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(static_cast<int>(row.mode)) + (row.on ? " on" : " off"));
    ui::EnvironmentValues env;
    env.colorScheme = ui::ColorScheme::dark;
    env.widgetRenderingMode = row.mode;
    // Laid out without place(), so positions count from the switch's own corner and not from
    // kInset.
    ui::PlacedView root = ui::layout(makeView(SwitchFace{row.on, 52}), {}, env, text());
    std::string track = lineOf(root, "Fill", "capsule");
    std::string border = lineOf(root, "StrokeBorder", "capsule");
    if (row.track.empty()) {
      EXPECT_EQ(track, "");
    } else {
      EXPECT_NE(track.find(row.track), std::string::npos) << track;
    }
    if (row.border.empty()) {
      EXPECT_EQ(border, "");
    } else {
      EXPECT_NE(border.find(row.border), std::string::npos) << border;
    }
    std::string knob = lineOf(root, "Fill", "circle");
    EXPECT_EQ(knob.substr(knob.find("style=")), row.knob) << knob;
    std::string symbol = lineOf(root, "Symbol", "power");
    EXPECT_NE(symbol.find(row.symbol), std::string::npos) << symbol;
    // On, the knob sits at the trailing end.
    const ui::PlacedView* k = find(root, "Fill", "circle");
    // Width 52, inset 3 and knob 24: the leading edge is at 52 - 3 - 24 = 25 when on and at 3 when
    // off.
    EXPECT_DOUBLE_EQ(k->frame.x, row.on ? 52 - 3 - 24 : 3);
  }
}

TEST_F(WidgetPartsTest, InATintedModeThePowerSymbolLeavesNoMarkOnTheKnob) {
  // Drawn accented, every pixel of the knob is the knob's own: the clear symbol cuts nothing out.
  ui::EnvironmentValues env;
  env.widgetRenderingMode = WidgetRenderingMode::accented;
  ui::PlacedView root = ui::layout(makeView(SwitchFace{true, 52}), {}, env, text());
  // Four pixels to the point give the symbol's thin strokes enough pixels to be noticed.
  ui::RenderedImage image = ui::render(root, text(), scaled(4));
  // The knob: 24 across, its centre at (37, 15) points. Look inside a circle of radius 9 points.
  ui::ColorValue centre = image.pixel(37 * 4, 15 * 4);
  // The scan reaches 36 pixels, or 9 points, from the centre. The knob's radius is 12 points, so
  // its softened rim stays out of the count.
  int differing = 0;
  for (int y = -36; y <= 36; ++y) {
    for (int x = -36; x <= 36; ++x) {
      if (x * x + y * y > 36 * 36) continue;
      ui::ColorValue c = image.pixel(37 * 4 + x, 15 * 4 + y);
      // Alpha is compared as well as red, since a symbol cut out of the knob could show as a
      // change in opacity.
      if (std::abs(c.r - centre.r) > 0.02 || std::abs(c.a - centre.a) > 0.02) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
  // Without this an empty picture would pass, because there too every pixel equals the centre.
  EXPECT_GT(centre.a, 0.5);
  // In full colour the symbol shows on the knob.
  env.widgetRenderingMode = WidgetRenderingMode::fullColor;
  root = ui::layout(makeView(SwitchFace{true, 52}), {}, env, text());
  image = ui::render(root, text(), scaled(4));
  // The offset is about 42.4 pixels from the centre, within the knob's radius of 12 * 4 = 48.
  ui::ColorValue knob = image.pixel(37 * 4 + 30, 15 * 4 + 30);  // inside the knob, off the symbol
  int lime = 0;
  for (int y = -36; y <= 36; ++y) {
    for (int x = -36; x <= 36; ++x) {
      ui::ColorValue c = image.pixel(37 * 4 + x, 15 * 4 + y);
      if (c.g > knob.g + 0.3) ++lime;
    }
  }
  EXPECT_GT(lime, 50);
}

// A toggle's intent carries the state being asked for, not the present one, so an off glance sends
// true. Connecting counts as on and disconnecting as off. With an unknown phase the call says
// statusKnown: false and the label names neither direction.
TEST_F(WidgetPartsTest, ThePowerSwitchRunsTheConnectionIntentOrOpensHomeWhileProxiesAreMissing) {
  struct Row {
    std::string version;
    ConnectionGlance glance;
    std::string control, type, parameters, label;
    bool isOn;
  };
  ConnectionGlance needs = glanceIn(Phase::off);
  needs.needsProxies = true;
  // An explicit false has to behave just like the default that glanceIn leaves.
  ConnectionGlance notNeeded = glanceIn(Phase::off);
  notNeeded.needsProxies = false;
  // The flag is set but the connection is on: the switch must still be able to disconnect, so it
  // stays a toggle.
  ConnectionGlance onNeeds = glanceIn(Phase::on);
  onNeeds.needsProxies = true;
  const Row rows[] = {
      {"27", glanceIn(Phase::off), "toggle", "SetConnectionIntent", "value: true, statusKnown: true", "Connect", false},
      {"27", notNeeded, "toggle", "SetConnectionIntent", "value: true, statusKnown: true", "Connect", false},
      {"27", glanceIn(Phase::on), "toggle", "SetConnectionIntent", "value: false, statusKnown: true", "Disconnect",
       true},
      {"27", glanceIn(Phase::connecting), "toggle", "SetConnectionIntent", "value: false, statusKnown: true",
       "Disconnect", true},
      {"27", glanceIn(Phase::disconnecting), "toggle", "SetConnectionIntent", "value: true, statusKnown: true",
       "Connect", false},
      {"27", glanceIn(Phase::unavailable), "toggle", "SetConnectionIntent", "value: true, statusKnown: true", "Connect",
       false},
      {"27", glanceIn(Phase::unknown), "toggle", "SetConnectionIntent", "value: true, statusKnown: false",
       "Toggle Wexl", false},
      // Waiting for proxies only while off.
      {"27", needs, "link", "", "", "Add proxies in Wexl", false},
      {"27", onNeeds, "toggle", "SetConnectionIntent", "value: false, statusKnown: true", "Disconnect", true},
      // Before 27, the in-app twin with the same values.
      {"26", glanceIn(Phase::off), "toggle", "SetConnectionInAppIntent", "value: true, statusKnown: true", "Connect",
       false},
      {"26", glanceIn(Phase::unknown), "toggle", "SetConnectionInAppIntent", "value: true, statusKnown: false",
       "Toggle Wexl", false},
      {"26", needs, "link", "", "", "Add proxies in Wexl", false},
      {"28", glanceIn(Phase::on), "toggle", "SetConnectionIntent", "value: false, statusKnown: true", "Disconnect",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version + " " + row.label + " " + row.parameters);
    // Set before the view is made and read, so that the choice of intent sees this row's version
    // and not the fixture's 27.
    testing::ScopedEnv version("SYSTEM_VERSION_MAJOR", row.version);
    ui::PlacedView root = place(makeView(PowerToggle{row.glance, 52}));
    std::vector<ui::HitRegion> regions = ui::hitRegions(root);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].control, row.control);
    // Gives null for the link, whose action is a URL and not an intent.
    const ai::IntentCall* call = ai::intentCallOf(regions[0].action);
    if (row.control == "link") {
      EXPECT_EQ(call, nullptr);
      EXPECT_EQ(regions[0].action.url(), "wexl://home");
      // Drawn off, whatever else.
      EXPECT_NE(lineOf(root, "Fill", "circle").find("style=#EEF5EC"), std::string::npos);
    } else {
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(call->type, row.type);
      // Compares type, parameter names, values and their order in one string.
      EXPECT_EQ(call->description(), row.type + "(" + row.parameters + ")");
      EXPECT_EQ(regions[0].isOn, row.isOn);
    }
    std::vector<ui::AccessibilityElement> tree = ui::accessibilityTree(root);
    // Track, knob and symbol must not speak for themselves; the whole control is one element.
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].label, row.label);
    EXPECT_TRUE(tree[0].traits.isButton);
    EXPECT_EQ(tree[0].role, row.control);
  }
}

// The chip asks for the opposite of its present state, in its call and in its spoken label alike.
// On it is a filled capsule, off only an outlined one.
TEST_F(WidgetPartsTest, TheExitChipIs30TallAnswersIn44AndRunsTheExitNodeIntent) {
  struct Row {
    std::string version;
    bool on;
    std::string call, said, capsule;
  };
  const Row rows[] = {
      {"27", true, "SetExitNodeIntent(value: false)", "Stop using homelab", "Fill"},
      {"27", false, "SetExitNodeIntent(value: true)", "Use homelab", "StrokeBorder"},
      {"26", true, "SetExitNodeInAppIntent(value: false)", "Stop using homelab", "Fill"},
      {"26", false, "SetExitNodeInAppIntent(value: true)", "Use homelab", "StrokeBorder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version + " " + row.said);
    testing::ScopedEnv version("SYSTEM_VERSION_MAJOR", row.version);
    ui::PlacedView root = place(makeView(ExitChip{{"homelab", row.on}}));
    const ui::PlacedView* chip = find(root, "Toggle");
    ASSERT_NE(chip, nullptr);
    EXPECT_DOUBLE_EQ(chip->frame.height, 30);
    // The chip's top stays at the inset, so the space added for taps does not push it down.
    EXPECT_DOUBLE_EQ(chip->frame.y, kInset);
    const ui::PlacedView* capsule = find(root, row.capsule, "capsule");
    ASSERT_NE(capsule, nullptr);
    EXPECT_EQ(capsule->frame, chip->frame);
    const ui::PlacedView* image = find(root, "Image", "\"TailscaleMark\"");
    ASSERT_NE(image, nullptr);
    EXPECT_DOUBLE_EQ(image->frame.width, 11);
    // The mark starts 10 points in from the chip's leading edge.
    EXPECT_DOUBLE_EQ(image->frame.x, kInset + 10);

    std::vector<ui::HitRegion> regions = ui::hitRegions(root);
    ASSERT_EQ(regions.size(), 1u);
    // The 14 points that 30 lacks to 44 are split evenly, so the region runs from 7 above the chip
    // to 37 below its top. The four hit tests below probe those two edges.
    EXPECT_EQ(regions[0].frame, (ui::Rect{chip->frame.x, kInset - 7, chip->frame.width, 44}));
    EXPECT_EQ(regions[0].action.description(), row.call);
    EXPECT_EQ(regions[0].isOn, row.on);
    const double midX = chip->frame.x + chip->frame.width / 2;
    EXPECT_TRUE(ui::hitTest(root, {midX, kInset - 6.75}));
    EXPECT_FALSE(ui::hitTest(root, {midX, kInset - 7.25}));
    EXPECT_TRUE(ui::hitTest(root, {midX, kInset + 36.75}));
    EXPECT_FALSE(ui::hitTest(root, {midX, kInset + 37.25}));

    std::vector<ui::AccessibilityElement> tree = ui::accessibilityTree(root);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].label, row.said);
    EXPECT_TRUE(tree[0].traits.isButton);
  }
}

TEST_F(WidgetPartsTest, AModeSegmentTooNarrowForItsTitleShowsItsSymbol) {
  struct Row {
    double width;
    std::string shown;  // per segment: T title, S symbol
  };
  // Each segment chooses for itself. With the insets and gaps taken off, width 90 leaves (90 - 12)
  // / 3 = 26 per segment, where only Rule fits; 105 leaves 31, where Direct fits too but Global
  // still does not.
  const Row rows[] = {{332, "TTT"}, {200, "TTT"}, {60, "SSS"}, {90, "TSS"}, {105, "TST"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    ui::PlacedView root = place(makeView(ModeBar{glanceIn(Phase::on), 44}), {row.width, 44});
    std::string shown;
    for (const Line& l : lines(root)) {
      if (l.text.rfind("ViewThatFits", 0) != 0) continue;
      // The first child is the view that was chosen. at() throws when there is none, and any other
      // kind shows up as "?" in the failed comparison.
      const std::string& kind = l.view->children.at(0).kind;
      shown += kind == "Text" ? "T" : kind == "Symbol" ? "S" : "?";
    }
    EXPECT_EQ(shown, row.shown);
  }
}

TEST_F(WidgetPartsTest, TheModeBarsSegmentsShareItsWidthFillItsHeightAndRunTheModeIntents) {
  struct Row {
    std::string version;
    WexlMode mode;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"27",
       WexlMode::global,
       {"SetModeIntent(mode: rule)", "SetModeIntent(mode: global)", "SetModeIntent(mode: direct)"}},
      {"26",
       WexlMode::direct,
       {"SetModeInAppIntent(mode: rule)", "SetModeInAppIntent(mode: global)", "SetModeInAppIntent(mode: direct)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    testing::ScopedEnv version("SYSTEM_VERSION_MAJOR", row.version);
    ConnectionGlance g = glanceIn(Phase::on);
    g.mode = row.mode;
    ui::PlacedView root = place(makeView(ModeBar{g, 44}), {332, 44});
    const ui::PlacedView* bar = find(root, "Fill", "roundedRectangle(12, continuous)");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->frame, (ui::Rect{kInset, kInset, 332, 44}));
    std::vector<ui::HitRegion> regions = ui::hitRegions(root);
    ASSERT_EQ(regions.size(), 3u);
    // The bar's 332 loses 3 at each end and two gaps of 3 between the segments, which leaves 320 /
    // 3, about 106.67 each.
    const double segment = (332 - 6 - 6) / 3.0;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(regions[i].action.description(), row.calls[i]);
      // The starts are 53, about 162.67 and about 272.33: each is one segment and one gap after
      // the last.
      EXPECT_NEAR(regions[i].frame.x, kInset + 3 + i * (segment + 3), 1e-9);
      EXPECT_NEAR(regions[i].frame.width, segment, 1e-9);
      // Taps count over the bar's whole height, though the selected background is only 38 tall.
      EXPECT_EQ(regions[i].frame.y, kInset);
      EXPECT_EQ(regions[i].frame.height, 44);
    }
    // The selected segment's background: 38 tall (the bar's height less 6), inset 3 from the bar's edges.
    const ui::PlacedView* chosen = find(root, "Fill", "roundedRectangle(9, continuous)");
    ASSERT_NE(chosen, nullptr);
    // The enum's value doubles as the segment's position, so this holds only while WexlMode is
    // numbered in the order the bar shows: rule, global, direct.
    size_t index = static_cast<size_t>(row.mode);
    EXPECT_NEAR(chosen->frame.x, kInset + 3 + index * (segment + 3), 1e-9);
    EXPECT_EQ(chosen->frame.y, kInset + 3);
    EXPECT_EQ(chosen->frame.height, 38);

    std::vector<ui::AccessibilityElement> tree = ui::accessibilityTree(root);
    ASSERT_EQ(tree.size(), 3u);
    const char* labels[] = {"Rule mode", "Global mode", "Direct mode"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(tree[i].label, labels[i]);
      EXPECT_TRUE(tree[i].traits.isButton);
      // Exactly one segment may be marked as selected, so the other two are checked for false.
      EXPECT_EQ(tree[i].traits.isSelected, i == index) << labels[i];
    }
  }
}

TEST_F(WidgetPartsTest, TheModeBarsColoursFollowSelectionAndMode) {
  struct Row {
    WidgetRenderingMode mode;
    std::string bar, chosen, selectedText, otherText;
  };
  const Row rows[] = {
      {WidgetRenderingMode::fullColor, "style=#1F4039", "style=#EEF5EC accentable", "color=#12302A", "color=#A8BDB4"},
      {WidgetRenderingMode::accented, "style=primary@0.08", "style=primary@0.25 accentable", "color=primary",
       "color=primary"},
  };
  for (const Row& row : rows) {
    ConnectionGlance g = glanceIn(Phase::on);
    g.mode = WexlMode::global;
    ui::PlacedView root = place(makeView(ModeBar{g, 44}), {332, 44}, row.mode);
    // The corner radius tells the two fills apart: 12 is the bar, 9 the selected segment.
    EXPECT_NE(lineOf(root, "Fill", "roundedRectangle(12").find(row.bar), std::string::npos);
    EXPECT_NE(lineOf(root, "Fill", "roundedRectangle(9").find(row.chosen), std::string::npos);
    // Global is the selected mode here, so Rule stands for the segments that are not.
    EXPECT_NE(lineOf(root, "Text", "\"Global\"").find(row.selectedText), std::string::npos);
    EXPECT_NE(lineOf(root, "Text", "\"Rule\"").find(row.otherText), std::string::npos);
    EXPECT_NE(lineOf(root, "Text", "\"Rule\"").find("footnote semibold"), std::string::npos);
  }
}

TEST_F(WidgetPartsTest, TheHeadlineBlockDropsItsSublineOnlyAtLargeSizesWhileOnThroughAnExit) {
  struct Row {
    Phase phase;
    bool exit;
    ui::DynamicTypeSize size;
    bool subline;
  };
  const auto regular = ui::DynamicTypeSize::large, large = ui::DynamicTypeSize::accessibility1;
  // The subline goes only when three things hold together: the phase is on, there is an exit and
  // the size is an accessibility one. The other rows break one condition each; xxxLarge is still a
  // regular size.
  const Row rows[] = {
      {Phase::on, true, large, false},
      {Phase::on, true, ui::DynamicTypeSize::accessibility5, false},
      {Phase::on, false, large, true},
      {Phase::on, true, regular, true},
      {Phase::connecting, true, large, true},
      {Phase::off, true, large, true},
      {Phase::on, true, ui::DynamicTypeSize::xxxLarge, true},
  };
  for (const Row& row : rows) {
    ConnectionGlance g = glanceIn(row.phase);
    g.mode = WexlMode::global;
    if (row.exit) g.exit = ConnectionGlance::Exit{"Tokyo", "Proxy"};
    SCOPED_TRACE(g.headline() + " " + std::to_string(static_cast<int>(row.size)));
    ui::PlacedView root = place(makeView(Words{g}), {200, {}}, WidgetRenderingMode::fullColor, row.size);
    int texts = 0;
    // Each comparison adds 0 or 1, so this counts the drawn texts.
    for (const Line& l : lines(root)) texts += l.text.rfind("Text", 0) == 0;
    EXPECT_EQ(texts, row.subline ? 2 : 1);
    std::string head = lineOf(root, "Text");
    if (ui::isAccessibilitySize(row.size)) {
      EXPECT_NE(head.find("font=headline"), std::string::npos) << head;
      // The text size is capped at accessibility2: the accessibility5 row comes out as
      // accessibility2, while accessibility1 is left as it is.
      EXPECT_EQ(find(root, "Text")->environment->dynamicTypeSize,
                std::min(row.size, ui::DynamicTypeSize::accessibility2));
    } else {
      EXPECT_NE(head.find("font=title3 semibold"), std::string::npos) << head;
    }
    // One element: the headline, and the subline as its value whether drawn or not.
    std::vector<ui::AccessibilityElement> tree = ui::accessibilityTree(root);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].label, g.headline());
    // Checked for every row, so a listener still gets the subline where the drawing leaves it out.
    EXPECT_EQ(tree[0].value, g.subline(kNow));
  }
}

TEST_F(WidgetPartsTest, TheHeadlineShrinksToFourFifthsBeforeItTruncates) {
  ConnectionGlance g = glanceIn(Phase::on);
  g.exit = ConnectionGlance::Exit{"Amsterdam Relay", "Proxy"};
  ui::PlacedView wide = place(makeView(Words{g}), {300, {}});
  // The dump is expected to carry no scale at all when the headline fits at full size.
  EXPECT_EQ(lineOf(wide, "Text", "Amsterdam").find("scale="), std::string::npos);
  ui::PlacedView narrow = place(makeView(Words{g}), {100, {}});
  const ui::PlacedView* head = find(narrow, "Text", "Amsterdam");
  ASSERT_NE(head, nullptr);
  // The text details are optional, so their presence is asserted before they are read.
  ASSERT_TRUE(head->text);
  EXPECT_LT(head->text->scale, 1);
  // The small allowance keeps a scale that lands on 0.8 from failing through rounding.
  EXPECT_GE(head->text->scale, 0.8 - 1e-9);
  EXPECT_EQ(head->text->lines, 1);
}

TEST_F(WidgetPartsTest, TrafficFiguresSayWhichWayAndHowMuch) {
  struct Row {
    std::uint64_t bytes;
    bool down;
    std::string symbol, colour, label;
  };
  // The units are binary: 1310000000 / 1073741824 is 1.22 GB and 48000000 / 1048576 is 45.8 MB.
  // Zero is worded in KB.
  const Row rows[] = {
      {1310000000, true, "\"arrow.down\"", "color=#B9F26B", "Downloaded 1.22 GB"},
      {48000000, false, "\"arrow.up\"", "color=#3ED09A", "Uploaded 45.8 MB"},
      {0, false, "\"arrow.up\"", "color=#3ED09A", "Uploaded 0 KB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ui::PlacedView root = place(makeView(TrafficValue{row.bytes, row.down}));
    std::string symbol = lineOf(root, "Symbol", row.symbol);
    EXPECT_NE(symbol.find(row.colour), std::string::npos) << symbol;
    EXPECT_NE(symbol.find("caption2 bold"), std::string::npos) << symbol;
    std::string figure = lineOf(root, "Text");
    EXPECT_NE(figure.find("subheadline semibold"), std::string::npos) << figure;
    // Tabular digits share one width, so the figure does not shift as its digits change.
    EXPECT_NE(figure.find("+tnum"), std::string::npos) << figure;
    EXPECT_NE(figure.find("color=#EEF5EC"), std::string::npos) << figure;
    std::vector<ui::AccessibilityElement> tree = ui::accessibilityTree(root);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].label, row.label);
    // Tinted: the arrow takes the secondary style, the figure primary.
    ui::PlacedView tinted = place(makeView(TrafficValue{row.bytes, row.down}), {}, WidgetRenderingMode::vibrant);
    EXPECT_NE(lineOf(tinted, "Symbol").find("color=secondary"), std::string::npos);
    EXPECT_NE(lineOf(tinted, "Text").find("color=primary"), std::string::npos);
  }
}

TEST_F(WidgetPartsTest, InkTakesTheTokensInFullColourAndTheHierarchyWhenTinted) {
  struct Row {
    WidgetRenderingMode mode;
    Ink::Level level;
    std::string colour;
  };
  // Full colour expects fixed colour values; the tinted rows expect the named styles instead.
  const Row rows[] = {
      {WidgetRenderingMode::fullColor, Ink::Level::primary, "color=#EEF5EC"},
      {WidgetRenderingMode::fullColor, Ink::Level::secondary, "color=#A8BDB4"},
      {WidgetRenderingMode::accented, Ink::Level::primary, "color=primary"},
      {WidgetRenderingMode::accented, Ink::Level::secondary, "color=secondary"},
      {WidgetRenderingMode::vibrant, Ink::Level::secondary, "color=secondary"},
  };
  for (const Row& row : rows) {
    ui::PlacedView root = place(ink(ui::Text("x"), row.level), {}, row.mode);
    EXPECT_NE(lineOf(root, "Text").find(row.colour), std::string::npos) << lineOf(root, "Text");
  }
}

TEST_F(WidgetPartsTest, TheMarkFitsItsSquareAndSaysNothing) {
  // Asserted first, so missing assets are reported as such and not as a missing image.
  ASSERT_NE(widgetAssets(), nullptr);
  ui::PlacedView root = place(makeView(WexlMark{22}));
  const ui::PlacedView* image = find(root, "Image", "\"WexlGlyph\"");
  ASSERT_NE(image, nullptr);
  EXPECT_LE(image->frame.width, 22 + 1e-9);
  EXPECT_LE(image->frame.height, 22 + 1e-9);
  // One side must fill the square. The two limits above alone would also accept a mark drawn far
  // too small.
  EXPECT_TRUE(std::abs(image->frame.width - 22) < 1e-9 || std::abs(image->frame.height - 22) < 1e-9);
  EXPECT_TRUE(ui::accessibilityTree(root).empty());
}

TEST_F(WidgetPartsTest, EachBendIsAQuarterCircleAboutTheCommonCentreWithItsLeadInAndLeadOut) {
  const ui::Rect rect{0, 0, 364, 170};
  const double scale = 0.6;
  for (const HeroGround::BendSpec& spec : HeroGround::kBends) {
    SCOPED_TRACE(spec.radius);
    const double r = spec.radius * scale;
    // The centre is given from the rectangle's top right corner, x counted inward, and is scaled
    // along with the radius.
    HeroGround::Bend bend{r, {HeroGround::kCentre.x * scale, HeroGround::kCentre.y * scale}};
    ui::Path path = bend.path(rect);
    const auto& e = path.elements();
    // Move above the top edge, line down to the arc, the arc, then the lead-out past the right edge.
    ASSERT_EQ(e.size(), 4u);
    ASSERT_EQ(e[0].kind, ui::Path::Element::Kind::move);
    ASSERT_EQ(e[2].kind, ui::Path::Element::Kind::arc);
    ASSERT_EQ(e[3].kind, ui::Path::Element::Kind::line);
    // At scale 0.6 the centre is (370, -18), outside the rectangle on both sides, so only part of
    // each bend crosses the widget.
    const double cx = 364 + 10 * scale, cy = -30 * scale;
    EXPECT_NEAR(e[0].p.x, cx - r, 1e-9);
    // The lead-in begins one radius above the higher of the centre and the top edge. Here that is
    // the centre, at -18.
    EXPECT_NEAR(e[0].p.y, cy - r, 1e-9);  // the centre lies above the top edge
    EXPECT_NEAR(e[1].p.x, cx - r, 1e-9);
    EXPECT_NEAR(e[1].p.y, cy, 1e-9);
    EXPECT_NEAR(e[2].centre.x, cx, 1e-9);
    EXPECT_NEAR(e[2].centre.y, cy, 1e-9);
    EXPECT_NEAR(e[2].radius, r, 1e-9);
    // The size of the turn is taken without its sign. The points around it fix the path: it enters
    // level with the centre on its left and ends straight below it.
    EXPECT_NEAR(std::abs(e[2].endAngle - e[2].startAngle), M_PI / 2, 1e-9);
    EXPECT_NEAR(e[2].p.x, cx, 1e-9);
    EXPECT_NEAR(e[2].p.y, cy + r, 1e-9);
    // The lead-out ends a whole radius past the right edge, so its end stays out of sight.
    EXPECT_NEAR(e[3].p.x, 364 + r, 1e-9);
    EXPECT_NEAR(e[3].p.y, cy + r, 1e-9);
  }
  // A centre below the top edge starts the lead-in a radius above the top edge instead.
  HeroGround::Bend low{20, {5, 40}};
  // The rectangle's right edge is at 110 and its top at 10, so the centre is (105, 50). The path
  // starts at x = 105 - 20 = 85 and y = 10 - 20 = -10.
  ui::Path path = low.path({10, 10, 100, 100});
  EXPECT_NEAR(path.elements()[0].p.y, 10 - 20, 1e-9);
  EXPECT_NEAR(path.elements()[0].p.x, 110 - 5 - 20, 1e-9);
}

TEST_F(WidgetPartsTest, TheGroundStrokesFiveBendsAtTheirScaledWidthsUnderAFade) {
  for (double scale : {0.52, 0.6}) {
    SCOPED_TRACE(scale);
    ui::PlacedView root = place(makeView(HeroGround{scale}), {170, 170});
    std::vector<std::string> strokes;
    for (const Line& l : lines(root)) {
      if (l.text.rfind("Stroke", 0) == 0) strokes.push_back(l.text);
    }
    // Asserted before the loop, which reads the strokes and kBends by the same index and so needs
    // them in the same order.
    ASSERT_EQ(strokes.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      const auto& spec = HeroGround::kBends[i];
      // The 10 skips the length of "lineWidth=", and stod stops at the first character that is not
      // part of the number.
      double width = std::stod(strokes[i].substr(strokes[i].find("lineWidth=") + 10));
      // Loose enough for a width printed to two decimals.
      EXPECT_NEAR(width, spec.width * scale, 0.005) << strokes[i];
      EXPECT_NE(strokes[i].find("style=#1F4039@0.6"), std::string::npos) << strokes[i];
      char radius[32];
      // The radius has to be written just as the dump writes it, because it is matched as text.
      std::snprintf(radius, sizeof radius, "bend(radius %g,", spec.radius * scale);
      EXPECT_NE(strokes[i].find(radius), std::string::npos) << strokes[i];
    }
    EXPECT_NE(lineOf(root, "Fill").find("style=#12302A"), std::string::npos);
    // The fade runs from the top right corner (1,0) to the bottom left (0,1): opaque up to 0.3 of
    // the way and clear from 0.72 on.
    std::string mask = lineOf(root, "Fill", "gradient");
    EXPECT_NE(mask.find("gradient(1,0 -> 0,1 #000000 at 0.3 #000000@0 at 0.72)"), std::string::npos) << mask;
    EXPECT_TRUE(ui::accessibilityTree(root).empty());
  }
}

TEST_F(WidgetPartsTest, TheGroundFadesFromTheTopTrailingCornerToTheBottomLeading) {
  // Drawn over the whole medium widget: near the top-right corner the bends show through the hero
  // colour; toward the bottom-left only the hero colour is left.
  ui::EnvironmentValues env;
  ui::PlacedView root = ui::layout(makeView(HeroGround{0.6}), {364, 170}, env, text());
  ui::RenderedImage image = ui::render(root, text(), scaled(1));
  // The same colour as #12302A, written as fractions of 255.
  const ui::ColorValue hero{18 / 255.0, 48 / 255.0, 42 / 255.0, 1};
  auto isHero = [&](int x, int y) {
    ui::ColorValue c = image.pixel(x, y);
    // A hundredth is about two and a half steps of an 8-bit channel, which allows for rounding in
    // the drawing.
    return std::abs(c.r - hero.r) < 0.01 && std::abs(c.g - hero.g) < 0.01 && std::abs(c.b - hero.b) < 0.01;
  };
  int lighter = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 300; x < 364; ++x) lighter += !isHero(x, y);
  }
  // The block holds 64 * 60 = 3840 pixels; a good share must differ, but not all, since the ground
  // shows between the bends.
  EXPECT_GT(lighter, 500);
  // Even the corner of this block nearest the bends, (80, 120), lies beyond the 0.72 point of the
  // fade, so no trace of a stroke is allowed.
  for (int y = 120; y < 170; ++y) {
    for (int x = 0; x < 80; ++x) EXPECT_TRUE(isHero(x, y)) << x << "," << y;
  }
}

}  // namespace
}  // namespace wexl
