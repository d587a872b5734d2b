// Layout rules against the platform's figures: stacks by priority and flexibility, spacers last, frames
// that clamp, fixed size, padding, secondary views, z-stacks, "the first child that fits", the
// switchable layout and grids. Text is measured by a font-free fake (a character is half the font size
// wide), so every figure below can be worked out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "FakeMeasurer.h"
#include "UI/Layout.h"
#include "UI/Symbols.h"
#include "UI/View.h"

namespace ui {
namespace {

using testing::FakeMeasurer;

// The placed view reached by child indices from the root (environment changes are looked through).
const PlacedView& at(const PlacedView& root, std::vector<size_t> path) {
  // The result refers into the tree passed in, so a caller has to keep its root in a named
  // variable for as long as it uses the placed view.
  const PlacedView* p = &root;
  // Steps through a whole chain of nested environment nodes by first child. An environment node
  // with no children is returned as it is, which keeps front() off an empty vector.
  auto skip = [](const PlacedView* v) {
    while (v->kind == "environment" && !v->children.empty()) v = &v->children.front();
    return v;
  };
  // The root itself may be an environment node, so it is looked through before the first index is
  // applied. An empty path therefore gives the first view that is not one.
  p = skip(p);
  for (size_t i : path) {
    EXPECT_LT(i, p->children.size()) << "no child " << i << " of " << p->kind;
    // EXPECT_LT only records the failure and carries on, so this return is what prevents indexing
    // past the end. The caller gets the deepest view reached and can still print its own
    // comparison.
    if (i >= p->children.size()) return *p;
    // Skipping after each step lets paths count only the views a test wrote: {1} is the second
    // child of a stack even if a modifier wrapped that child in an environment node.
    p = skip(&p->children[i]);
  }
  return *p;
}

// One row of the layout tables: build the view, lay it out in the proposal, follow the path,
// compare the frame. Several rows may repeat the same view and proposal to check different
// children of one layout.
struct Case {
  std::string name;
  // A function rather than a finished view, so the view is built inside the running test and not
  // while the parameter list is being made.
  std::function<View()> view;
  // An axis left empty offers no length, and the view then takes its ideal there; {} does so on
  // both axes, {210, {}} only for the height.
  ProposedSize proposal;
  std::vector<size_t> path;  // which placed view to check
  // Given as x, y, width, height, with y growing downwards. The root sits at (0, 0) even when it
  // is smaller or larger than its proposal, and a child that overflows to the left or top has
  // negative coordinates.
  Rect expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// The suites pass no name generator, so their tests are numbered and this printed name is what
// tells a reader which row failed.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LayoutCases : public ::testing::TestWithParam<Case> {};

// Runs once for each row of each suite instantiated below. A fresh measurer and a default
// environment keep the rows independent, and the full dump in the failure message shows where the
// other views went.
TEST_P(LayoutCases, PlacesTheViewWhereThePlatformWould) {
  const Case& c = GetParam();
  FakeMeasurer measurer;
  PlacedView root = layout(c.view(), c.proposal, EnvironmentValues{}, measurer);
  const PlacedView& p = at(root, c.path);
  EXPECT_EQ(p.frame, c.expected) << c.name << "\n" << layoutDump(root) << "got (" << p.frame.x << ", " << p.frame.y
                                 << ", " << p.frame.width << ", " << p.frame.height << ")";
}

// A bare colour takes whatever length it is offered and is 10 long on an axis with no offer. The
// frame with ideal width 70 (70 by 10) and the 10 high grid rows below depend on that figure.
View red() { return Color::rgb(1, 0, 0); }
View green() { return Color::rgb(0, 1, 0); }
// Body text is 13 in size with 16 high lines, so a character is 6.5 wide and the words are 32.5,
// 26 and 32.5. Offered 40, no two words share a line: three lines, 32.5 by 48. Offered 100, a
// third of 300, "hello wide" fits in 65 and "world" wraps, giving 65 by 32; the colours share the
// other 235, so the text starts at 117.5.
const std::string kWide = "hello wide world";  // 16 characters: 104 wide in body

// Worked stack examples: in 150 with spacing 0, maxWidth 100 then minWidth 100 gives 75 and 100 and the
// stack overflows to 175; three colours with spacing 10 in 620 are offered 200 each; a text between two
// colours is offered a third and wraps.
INSTANTIATE_TEST_SUITE_P(
    Stacks, LayoutCases,
    ::testing::Values(
        Case{"max then min: stack overflows to 175",
             [] { return HStack(VerticalAlignment::center, 0, {red().frame(FlexFrame{.maxWidth = 100}), green().frame(FlexFrame{.minWidth = 100})}); },
             {150, 50}, {}, {0, 0, 175, 50}},
        Case{"max then min: the capped colour takes 75",
             [] { return HStack(VerticalAlignment::center, 0, {red().frame(FlexFrame{.maxWidth = 100}), green().frame(FlexFrame{.minWidth = 100})}); },
             {150, 50}, {0}, {0, 0, 75, 50}},
        Case{"max then min: the floored colour takes 100 after it",
             [] { return HStack(VerticalAlignment::center, 0, {red().frame(FlexFrame{.maxWidth = 100}), green().frame(FlexFrame{.minWidth = 100})}); },
             {150, 50}, {1}, {75, 0, 100, 50}},
        Case{"three colours spacing 10 in 620: the first is offered 200",
             [] { return HStack(VerticalAlignment::center, 10, {red(), green(), red()}); }, {620, 20}, {0}, {0, 0, 200, 20}},
        Case{"three colours: the third starts after two spacings",
             [] { return HStack(VerticalAlignment::center, 10, {red(), green(), red()}); }, {620, 20}, {2}, {420, 0, 200, 20}},
        Case{"text between colours gets a third and wraps to two lines",
             [] { return HStack(VerticalAlignment::center, 0, {red(), Text(kWide), green()}); }, {300, 100}, {1},
             {117.5, 34, 65, 32}},
        Case{"default spacing is 8",
             [] { return HStack({red().frame(10, 10), green().frame(10, 10)}); }, {100, 100}, {1}, {18, 0, 10, 10}},
        Case{"vertical stack, leading: a narrow child sits at the leading edge",
             [] { return VStack(HorizontalAlignment::leading, 2, {red().frame(40, 10), green().frame(10, 10)}); },
             {100, 100}, {1}, {0, 12, 10, 10}},
        Case{"vertical stack, trailing",
             [] { return VStack(HorizontalAlignment::trailing, 2, {red().frame(40, 10), green().frame(10, 10)}); },
             {100, 100}, {1}, {30, 12, 10, 10}},
        Case{"horizontal stack, bottom alignment",
             [] { return HStack(VerticalAlignment::bottom, 0, {red().frame(10, 40), green().frame(10, 10)}); },
             {100, 100}, {1}, {10, 30, 10, 10}},
        Case{"with no length offered the stack is its children's ideal",
             [] { return HStack(VerticalAlignment::center, 0, {Text("abc"), Text("de")}); }, {}, {}, {0, 0, 32.5, 16}},
        Case{"layout priority: the higher child is offered everything the others do not need",
             [] { return HStack(VerticalAlignment::center, 0, {Text("abcdef"), Text("ghijkl").layoutPriority(1)}); },
             {50, 100}, {1}, {11, 0, 39, 16}}));

// "abc" is 19.5 wide, so in 200 the spacer gets 180.5. Across the stack a spacer has no size, and
// centring puts it at y 8 in a 16 high row. With a minimum of 20 in 40, each text is left 10; the
// measurer caps the width of a word that is too wide at the offer, so the second text starts at 10
// + 20 = 30. Two 60 wide frames in 100 overflow, and a spacer of minimum 0 shrinks to nothing
// between them.
INSTANTIATE_TEST_SUITE_P(
    Spacers, LayoutCases,
    ::testing::Values(
        Case{"a spacer takes what the others leave", [] { return HStack(VerticalAlignment::center, 0, {Text("abc"), Spacer()}); },
             {200, 50}, {1}, {19.5, 8, 180.5, 0}},
        Case{"a stack with a spacer fills the length it is offered",
             [] { return HStack(VerticalAlignment::center, 0, {Text("abc"), Spacer()}); }, {200, 50}, {}, {0, 0, 200, 16}},
        Case{"the minimum length is kept though the texts must shrink",
             [] { return HStack(VerticalAlignment::center, 0, {Text("abc"), Spacer(20), Text("def")}); }, {40, 50}, {1},
             {10, 8, 20, 0}},
        Case{"texts share what the spacer's minimum leaves",
             [] { return HStack(VerticalAlignment::center, 0, {Text("abc"), Spacer(20), Text("def")}); }, {40, 50}, {2},
             {30, 0, 10, 16}},
        Case{"ideal length of a spacer is its minimum",
             [] { return HStack(VerticalAlignment::center, 0, {Text("abc"), Spacer(12)}); }, {}, {1}, {19.5, 8, 12, 0}},
        Case{"the default minimum is 8", [] { return HStack(VerticalAlignment::center, 0, {Spacer()}); }, {}, {0},
             {0, 0, 8, 0}},
        Case{"minimum 0 lets neighbours touch",
             [] { return HStack(VerticalAlignment::center, 0, {red().frame(60, 10), Spacer(0), green().frame(60, 10)}); },
             {100, 10}, {2}, {60, 0, 60, 10}},
        Case{"in a vertical stack a spacer is flexible vertically and has no width",
             [] { return VStack(HorizontalAlignment::center, 0, {red().frame(10, 10), Spacer()}); }, {40, 100}, {1},
             {5, 10, 0, 90}}));

// A child is aligned in the space its frame leaves over: text 32.5 wide in 40 starts at 3.75, and
// "ab" (13 by 16) at the bottom trailing corner of 40 by 40 starts at (27, 24). With both limits
// the proposal is clamped: 200 gives 80 and 10 gives 50. In the last two rows the width of 40
// always makes three lines; vertical fixedSize drops the height offer and keeps all 48, while a
// height of 20 has room for one whole line of 16.
INSTANTIATE_TEST_SUITE_P(
    Frames, LayoutCases,
    ::testing::Values(
        Case{"fixed frame: exactly its size whatever the child", [] { return Text(kWide).frame(40, 20); }, {300, 300}, {},
             {0, 0, 40, 20}},
        Case{"fixed width: the child is offered it and the height is the child's", [] { return Text(kWide).frame(40, {}); },
             {300, 300}, {}, {0, 0, 40, 48}},
        Case{"fixed width: the narrower wrapped text is centred in it", [] { return Text(kWide).frame(40, {}); },
             {300, 300}, {0}, {3.75, 0, 32.5, 48}},
        Case{"fixed frame aligns its child (top leading)",
             [] { return Text("ab").frame(40, 40, Alignment::topLeading()); }, {}, {0}, {0, 0, 13, 16}},
        Case{"fixed frame aligns its child (bottom trailing)",
             [] { return Text("ab").frame(40, 40, Alignment::bottomTrailing()); }, {}, {0}, {27, 24, 13, 16}},
        Case{"only min: a small child still gives the minimum", [] { return Text("hi").frame(FlexFrame{.minWidth = 100}); },
             {150, 50}, {}, {0, 0, 100, 16}},
        Case{"only min: a proposal below the minimum gives the minimum",
             [] { return red().frame(FlexFrame{.minWidth = 100}); }, {50, 50}, {}, {0, 0, 100, 50}},
        Case{"only max: a proposal above the child is capped at the max",
             [] { return Text("hi").frame(FlexFrame{.maxWidth = 100}); }, {150, 50}, {}, {0, 0, 100, 16}},
        Case{"only max: below the max the proposal is taken", [] { return red().frame(FlexFrame{.maxWidth = 100}); },
             {50, 50}, {}, {0, 0, 50, 50}},
        Case{"min and max: the proposal clamped, whatever the child",
             [] { return Text("hi").frame(FlexFrame{.minWidth = 50, .maxWidth = 80}); }, {200, 50}, {}, {0, 0, 80, 16}},
        Case{"min and max: a small proposal clamps up",
             [] { return Text("hi").frame(FlexFrame{.minWidth = 50, .maxWidth = 80}); }, {10, 50}, {}, {0, 0, 50, 16}},
        Case{"maxWidth infinity fills the proposal", [] { return Text("hi").frame(FlexFrame{.maxWidth = infinity}); },
             {300, 50}, {}, {0, 0, 300, 16}},
        Case{"maxWidth infinity, leading: the child sits at the leading edge",
             [] { return Text("hi").frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading()}); },
             {300, 50}, {0}, {0, 0, 13, 16}},
        Case{"ideal width replaces an empty proposal", [] { return red().frame(FlexFrame{.idealWidth = 70}).fixedSize(); },
             {300, 300}, {}, {0, 0, 70, 10}},
        Case{"fixedSize: text takes its one-line ideal and overflows", [] { return Text(kWide).fixedSize(); }, {50, 50},
             {}, {0, 0, 104, 16}},
        Case{"vertical fixedSize: the text wraps to the width and grows to all its lines",
             [] { return Text(kWide).fixedSize(false, true); }, {40, 10}, {}, {0, 0, 32.5, 48}},
        Case{"without fixedSize a short height cuts the lines",
             [] { return Text(kWide).frame(FlexFrame{}); }, {40, 20}, {}, {0, 0, 32.5, 16}}));

// Child indices follow drawing order, so a background is child 0, before its base, and an overlay
// is child 1, after it. A 50 wide background centred on a base of 20 starts at (20 - 50) / 2 =
// -15. Padding 30 by 7 on both sides gives 44, and taking 7 off again restores 30 with the inner
// view starting at -7. In the z-stack, 30 by 40 overall, the 10 high child aligned to the bottom
// lands at y 30.
INSTANTIATE_TEST_SUITE_P(
    Modifiers, LayoutCases,
    ::testing::Values(
        Case{"padding adds to the child", [] { return Text("ab").padding(10); }, {}, {}, {0, 0, 33, 36}},
        Case{"padding per edge places the child", [] { return Text("ab").padding(EdgeInsets{2, 20, 0, 18}); }, {}, {0},
             {20, 2, 13, 16}},
        Case{"vertical padding then negative padding takes the original height",
             [] { return red().frame(52, 30).padding(Edges::vertical, 7).padding(Edges::vertical, -7); }, {}, {},
             {0, 0, 52, 30}},
        Case{"…and the padded area reaches 7 beyond it",
             [] { return red().frame(52, 30).padding(Edges::vertical, 7).padding(Edges::vertical, -7); }, {}, {0},
             {0, -7, 52, 44}},
        Case{"a background takes the size of what it decorates", [] { return red().frame(20, 20).background(green().frame(50, 50)); },
             {}, {}, {0, 0, 20, 20}},
        Case{"a larger background overflows, centred", [] { return red().frame(20, 20).background(green().frame(50, 50)); },
             {}, {0}, {-15, -15, 50, 50}},
        Case{"an overlay is offered the base's size", [] { return red().frame(20, 30).overlay(Color::rgb(0, 0, 1)); }, {},
             {1}, {0, 0, 20, 30}},
        Case{"an overlay placed by its alignment",
             [] { return red().frame(40, 40).overlay(green().frame(10, 10), Alignment::topTrailing()); }, {}, {1},
             {30, 0, 10, 10}},
        Case{"a z-stack is the union of its children",
             [] { return ZStack({red().frame(30, 10), green().frame(10, 40)}); }, {}, {}, {0, 0, 30, 40}},
        Case{"a z-stack aligns its children", [] { return ZStack(Alignment::bottomTrailing(), {red().frame(30, 10), green().frame(10, 40)}); },
             {}, {0}, {0, 30, 30, 10}}));

// The last choice, a body-size globe, is as large as the symbol set draws it.
Rect globeAtBodySize() {
  // Asks the symbol set for the size at 13, the body font size, so the expected frame follows the
  // drawing when the symbol changes.
  const std::optional<SymbolMetrics> m = symbolMetrics("globe", 13, SymbolWeight::regular);
  return m ? Rect{0, 0, m->width, m->height} : Rect{};
}

// Only the width decides. The candidates are tried in order at 78, 32.5 and the globe's width, so
// an offer of 200 takes the first, 40 the second, and 5 falls through to the last although it does
// not fit either.
View fits() {
  return ViewThatFits(Axes::horizontalOnly(), {Text("a long title"), Text("short"), Symbol("globe")});
}

// ViewThatFits places just its choice, so path {0} reaches it whichever candidate won. In the
// grids, two columns share 210 less the 10 between them, 100 each, and the second starts at 110.
// Offered 15, each would get 2.5 and is raised to the minimum of 10, so the second starts at 20
// and the grid overflows. Rows are 10 high and 2 apart, which puts the second at 12, and "ab" is
// centred at (100 - 13) / 2 = 43.5.
INSTANTIATE_TEST_SUITE_P(
    Choices, LayoutCases,
    ::testing::Values(
        Case{"the first child that fits: all of it", [] { return fits(); }, {200, 50}, {0}, {0, 0, 78, 16}},
        Case{"the first child that fits: the second", [] { return fits(); }, {40, 50}, {0}, {0, 0, 32.5, 16}},
        Case{"none fits: the last", [] { return fits(); }, {5, 50}, {0}, globeAtBodySize()},
        Case{"switchable layout, vertical: children one under another",
             [] { return AnyLayout(StackLayout::vstack(HorizontalAlignment::leading, 8), {red().frame(20, 10), green().frame(30, 10)}); },
             {}, {1}, {0, 18, 30, 10}},
        Case{"switchable layout, horizontal: the same children side by side",
             [] { return AnyLayout(StackLayout::hstack(VerticalAlignment::center, 14), {red().frame(20, 10), green().frame(30, 10)}); },
             {}, {1}, {34, 0, 30, 10}},
        Case{"grid: two flexible columns 10 apart share 210",
             [] { return LazyVGrid({GridItem{10, infinity, 10}, GridItem{10, infinity, 10}}, HorizontalAlignment::center, 2,
                                   {red(), green(), red()}); },
             {210, {}}, {1}, {110, 0, 100, 10}},
        Case{"grid: rows 2 apart", [] { return LazyVGrid({GridItem{10, infinity, 10}, GridItem{10, infinity, 10}}, HorizontalAlignment::center, 2,
                                                         {red(), green(), red()}); },
             {210, {}}, {2}, {0, 12, 100, 10}},
        Case{"grid: one column's width clamps to its minimum",
             [] { return LazyVGrid({GridItem{10, infinity, 10}, GridItem{10, infinity, 10}}, HorizontalAlignment::leading, 2,
                                   {red(), green()}); },
             {15, {}}, {1}, {20, 0, 10, 10}},
        Case{"grid: a narrow cell's content is centred in its column",
             [] { return LazyVGrid({GridItem{10, infinity, 10}}, HorizontalAlignment::center, 2, {Text("ab")}); },
             {100, {}}, {0}, {43.5, 0, 13, 16}}));

TEST(LayoutTest, EnvironmentReadersAreBuiltFromTheEnvironmentTheyAreLaidOutIn) {
  FakeMeasurer measurer;
  EnvironmentValues env;
  env.dynamicTypeSize = DynamicTypeSize::accessibility3;
  // The closure returns a differently shaped frame for each branch, so the measured size alone
  // tells which one ran. The cap is applied outside the reader and so belongs to the environment
  // the closure receives.
  View v = EnvironmentReader([](const EnvironmentValues& e) {
             return isAccessibilitySize(e.dynamicTypeSize) ? View(Color::black().opacity(1)).frame(10, 30)
                                                           : View(Color::black()).frame(30, 10);
           }).dynamicTypeSizeAtMost(DynamicTypeSize::accessibility2);
  // accessibility3 is lowered to accessibility2 by the cap, which is still an accessibility size,
  // so the tall frame is chosen.
  EXPECT_EQ(sizeThatFits(v, {}, env, measurer), (Size{10, 30}));
  env.dynamicTypeSize = DynamicTypeSize::large;
  // The same view value now gives the other frame: the closure runs against the environment of
  // each layout, and its earlier result is not kept. A size below the cap passes unchanged.
  EXPECT_EQ(sizeThatFits(v, {}, env, measurer), (Size{30, 10}));
}

// At 40 wide the text needs three lines, and a height of 100 has room for six, so it is the limit
// of 1 that cuts it.
TEST(LayoutTest, ALineLimitCutsTheTextAndMarksItTruncated) {
  FakeMeasurer measurer;
  PlacedView root = layout(Text(kWide).lineLimit(1), {40, 100}, {}, measurer);
  const PlacedView& text = at(root, {});
  // Stops the test here if the view carries no measured text, since the checks below dereference
  // it.
  ASSERT_TRUE(text.text);
  EXPECT_EQ(text.text->lines, 1);
  EXPECT_TRUE(text.text->truncated);
  EXPECT_EQ(text.frame.height, 16);
}

// The URL nearest the root wins, and drawing order settles a tie. Each row names a placement and
// the URL expected from the whole tree, with nullopt where none is set.
TEST(LayoutTest, AWidgetURLTakesNoSpaceAndTheOutermostOneIsTheWidgets) {
  FakeMeasurer measurer;
  struct Row {
    std::string name;
    View view;
    std::optional<std::string> url;
  };
  // Its URL sits on a child of the stack, so each modifier added around it in the rows pushes that
  // URL one level deeper.
  const View inner = HStack({red().frame(10, 10).widgetURL("app://inner"), green().frame(10, 10)});
  const Row rows[] = {
      {"none", HStack({red().frame(10, 10)}), std::nullopt},
      {"on the root", red().frame(10, 10).widgetURL("app://root"), "app://root"},
      {"deep only", inner.padding(4), "app://inner"},
      {"outer over inner", inner.padding(4).widgetURL("app://outer"), "app://outer"},
      // Equally deep: the first in drawing order.
      {"siblings", HStack({red().widgetURL("app://first"), green().widgetURL("app://second")}), "app://first"},
      // A background is drawn as well: its URL counts by its depth too.
      {"shallower background", inner.background(View().widgetURL("app://back")), "app://back"},
  };
  for (const Row& row : rows) {
    const PlacedView root = layout(row.view, {40, 40}, {}, measurer);
    EXPECT_EQ(widgetURL(root), row.url) << row.name;
  }
  // It lays out as its child does, and the dump shows it.
  EXPECT_EQ(sizeThatFits(inner.widgetURL("app://x"), {}, {}, measurer), sizeThatFits(inner, {}, {}, measurer));
  // The first line of the dump is the root. Cutting at the newline leaves its child out, and the
  // frame shown is the child's 10 by 10, not the 40 by 40 offered.
  const std::string dump = layoutDump(layout(red().frame(10, 10).widgetURL("app://x"), {40, 40}, {}, measurer));
  EXPECT_EQ(dump.substr(0, dump.find('\n')), "widgetURL (0, 0, 10, 10) \"app://x\"");
}

// 10 + 8 + 10 makes 28. Were the empty view given a place of its own, there would be two spacings
// and the stack would be 36 wide.
TEST(LayoutTest, EmptyChildrenTakeNoSpacing) {
  FakeMeasurer measurer;
  View v = HStack({red().frame(10, 10), View(), green().frame(10, 10)});
  EXPECT_EQ(sizeThatFits(v, {}, {}, measurer), (Size{28, 10}));
}

TEST(LayoutTest, ComposedViewBodiesAreBuiltOnTheMainActorOnly) {
  struct Card {
    View body() const { return Text("x"); }
  };
  // Control case on the test's own thread: the same type builds here, so the exception below comes
  // from the thread and not from Card.
  EXPECT_NO_THROW(makeView(Card{}));
  std::exception_ptr thrown;
  std::thread([&] {
    try {
      makeView(Card{});
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is caught inside and
      // carried out as a pointer. Any type of exception counts as a refusal here.
      thrown = std::current_exception();
    }
  }).join();
  // Read only after join, which orders the other thread's write before this check.
  EXPECT_TRUE(thrown != nullptr);
}

TEST(LayoutTest, LayoutRunsOnTheMainActorOnly) {
  FakeMeasurer measurer;
  bool refused = false;
  std::thread([&] {
    try {
      // The arguments are valid on the main thread, so the calling thread is the one thing layout
      // can object to.
      layout(Text("x"), {}, {}, measurer);
    } catch (const std::logic_error&) {
      refused = true;
    }
  }).join();
  // The thread captured the measurer and this flag by reference, so the join before this line also
  // keeps both alive while it runs.
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace ui
