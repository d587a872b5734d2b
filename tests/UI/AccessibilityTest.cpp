// What accessibility reads (combine, ignore, contain, hidden, controls, full text under truncation) and
// where clicks land (the frontmost control, content shapes, negative padding around a hit area).
#include <gtest/gtest.h>

#include "FakeMeasurer.h"
#include "UI/Accessibility.h"
#include "UI/View.h"

namespace ui {
namespace {

using testing::FakeMeasurer;

std::vector<AccessibilityElement> tree(const View& v, ProposedSize p = {}) {
  FakeMeasurer m;
  return accessibilityTree(layout(v, p, {}, m));
}

TEST(AccessibilityTest, ChildBehavioursShapeTheTree) {
  View pair = VStack({Text("Total"), Text("$42.00")});
  struct Row {
    const char* name;
    View view;
    std::string json;
  };
  for (const Row& row : {
           Row{"plain: one element per text", pair,
               R"([{"role":"text","label":"Total","value":"","traits":[],"frame":[3.25,0,32.5,16]},)"
               R"({"role":"text","label":"$42.00","value":"","traits":[],"frame":[0,24,39,16]}])"},
           Row{"combine joins the labels with a comma", pair.accessibilityElement(AccessibilityChildBehavior::combine),
               R"([{"role":"element","label":"Total, $42.00","value":"","traits":[],"frame":[0,0,39,40]}])"},
           Row{"combine leaves hidden children out",
               VStack({Text("Total"), Text("secret").accessibilityHidden(), Text("$42.00")})
                   .accessibilityElement(AccessibilityChildBehavior::combine),
               R"([{"role":"element","label":"Total, $42.00","value":"","traits":[],"frame":[0,0,39,64]}])"},
           Row{"ignore makes a new empty element that the caller labels",
               pair.accessibilityElement().accessibilityLabel("Bill").accessibilityValue("paid"),
               R"([{"role":"element","label":"Bill","value":"paid","traits":[],"frame":[0,0,39,40]}])"},
           Row{"contain groups the children",
               pair.accessibilityElement(AccessibilityChildBehavior::contain),
               R"([{"role":"group","label":"","value":"","traits":[],"frame":[0,0,39,40],"children":[)"
               R"({"role":"text","label":"Total","value":"","traits":[],"frame":[3.25,0,32.5,16]},)"
               R"({"role":"text","label":"$42.00","value":"","traits":[],"frame":[0,24,39,16]}]}])"},
           Row{"hidden removes the whole subtree", pair.accessibilityHidden(), "[]"},
           Row{"traits add up", Text("Rule").accessibilityAddTraits(AccessibilityTraits::selected())
                                  .accessibilityAddTraits(AccessibilityTraits::button()),
               R"([{"role":"text","label":"Rule","value":"","traits":["button","selected"],"frame":[0,0,26,16]}])"},
           Row{"a button merges its label", Button(Action::of(1, "one"), HStack({Symbol("globe"), Text("Global")})),
               R"([{"role":"button","label":"globe, Global","value":"","traits":["button"],"frame":[0,0,60,16]}])"},
           Row{"a toggle says its state and falls back on its title",
               Toggle(true, Action::of(2, "two"), "Disconnect", View(Color::black()).frame(52, 30)),
               R"([{"role":"toggle","label":"Disconnect","value":"1","traits":[],"frame":[0,0,52,30]}])"},
           Row{"shapes and spacers say nothing", HStack({View(Color::black()).frame(4, 4), Spacer()}), "[]"},
       }) {
    EXPECT_EQ(accessibilityJSON(tree(row.view)), row.json) << row.name;
  }
}

TEST(AccessibilityTest, TruncatedTextIsReadInFull) {
  auto elements = tree(Text("a rather long headline").lineLimit(1), {40, 100});
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].label, "a rather long headline");
  EXPECT_LE(elements[0].frame.width, 40);
  EXPECT_TRUE(elements[0].label.size() > 10);
}

struct Tap {
  const char* name;
  Point at;
  std::optional<std::string> action;
};

TEST(HitTestTest, TheFrontmostControlWhoseShapeHoldsThePointIsHit) {
  // A link filling the card at the back, a capsule button over it, and a button whose 30-tall face
  // answers in a 44-tall band through padding, a content shape and negative padding.
  View face = View(Color::black()).frame(52, 30).contentShape(Shape::capsule());
  View padded = face.padding(Edges::vertical, 7).contentShape(Shape::rectangle()).padding(Edges::vertical, -7);
  View card = ZStack(Alignment::topLeading(),
                     {Link("wexl://home", View(Color::white())),
                      Button(Action::of(std::string("capsule"), "capsule"), face).padding(EdgeInsets{10, 10, 0, 0}),
                      Button(Action::of(std::string("band"), "band"), padded).padding(EdgeInsets{100, 100, 0, 0})})
                  .frame(200, 200);
  FakeMeasurer m;
  PlacedView root = layout(card, {}, {}, m);
  for (const Tap& tap : {Tap{"in the capsule", {36, 25}, "capsule"},
                         Tap{"in the capsule's rounded end's corner: the link behind", {10.5, 10.5}, "open wexl://home"},
                         Tap{"on the face", {126, 115}, "band"},
                         Tap{"in the band above the face", {126, 94}, "band"},
                         Tap{"in the band below the face", {126, 136}, "band"},
                         Tap{"past the band", {126, 138}, "open wexl://home"},
                         Tap{"outside the card", {250, 250}, std::nullopt}}) {
    std::optional<HitRegion> hit = hitTest(root, tap.at);
    if (!tap.action) {
      EXPECT_FALSE(hit) << tap.name;
      continue;
    }
    ASSERT_TRUE(hit) << tap.name;
    EXPECT_EQ(hit->action.description(), *tap.action) << tap.name;
  }
  std::optional<HitRegion> band = hitTest(root, {126, 94});
  ASSERT_TRUE(band);
  ASSERT_NE(band->action.payload<std::string>(), nullptr);
  EXPECT_EQ(*band->action.payload<std::string>(), "band");
  EXPECT_EQ(band->action.payload<int>(), nullptr);
  EXPECT_EQ(hitRegionsJSON(hitRegions(root)),
            R"([{"control":"link","action":"open wexl://home","url":"wexl://home","shape":"rectangle","frame":[0,0,200,200]},)"
            R"({"control":"button","action":"capsule","shape":"capsule","frame":[10,10,52,30]},)"
            R"({"control":"button","action":"band","shape":"rectangle","frame":[100,93,52,44]}])");
}

}  // namespace
}  // namespace ui
