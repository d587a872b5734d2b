// The Control Center tile the host draws for a control's toggle: its size per text size, the one
// accessibility element it is, the click region and its intent, and what lands where in the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "AppIntents/IntentCall.h"
#include "ControlTile.h"
#include "UI/Accessibility.h"
#include "UI/Render.h"
#include "UI/TextSystem.h"
#include "WidgetKit/ControlConfiguration.h"

namespace {

using wk::ControlToggle;
using wk::ControlValueLabel;
using wk::host::ControlTileSettings;
using wk::host::DrawnControl;

// One text system serves the whole test program: the local static is built on the first call and
// returned by reference, so layout and rendering in these tests measure and draw text with the
// same object.
ui::TextSystem& text() {
  static ui::TextSystem system;
  return system;
}

// The call as the control declares it, with no "value" parameter. The click test expects the drawn
// tile to keep "room" and add "value" itself.
ai::IntentCall lampCall() {
  return {"SetLampIntent", {{"room", "hall"}}};
}

// Leaving out the tint gives the dark green that the colour tests compare against; passing
// std::nullopt gives a toggle with no tint at all, which is a different case.
ControlToggle lamp(bool on, std::optional<ui::Color> tint = ui::Color::hex(0x2F7A1F)) {
  const ai::IntentCall call = lampCall();
  return ControlToggle{.title = "Hall Lamp",
                       .symbol = "power",
                       .isOn = on,
                       .action = ui::Action::of(call, call.description()),
                       .valueLabel =
                           [](bool shownOn) {
                             // The words follow the state passed in, not the toggle's own isOn, so
                             // a test can tell which state the tile asked for: "Lit" for true,
                             // "Dark" for false.
                             return ControlValueLabel{shownOn ? "Lit" : "Dark", "power"};
                           },
                       .tint = tint};
}

// Kept in ascending order with the regular size first: the growth test compares neighbours and
// starts from index 1, so a reordered list would break it.
const std::vector<ui::DynamicTypeSize> kTextSizes = {
    ui::DynamicTypeSize::large,          ui::DynamicTypeSize::accessibility1, ui::DynamicTypeSize::accessibility2,
    ui::DynamicTypeSize::accessibility3, ui::DynamicTypeSize::accessibility4, ui::DynamicTypeSize::accessibility5};

// Visits a view before its children, and children in their stored order. Both helpers built on it
// depend on that: one for the order of the texts, the other for which match comes first.
void forEachView(const ui::PlacedView& p, const std::function<void(const ui::PlacedView&)>& f) {
  f(p);
  for (const ui::PlacedView& c : p.children) forEachView(c, f);
}

// The frames of every text laid out in the tile, with its string.
std::vector<std::pair<std::string, ui::Rect>> texts(const ui::PlacedView& root) {
  // Collected in tree order, so when a tile has two texts the title is expected at index 0 and the
  // value at index 1.
  std::vector<std::pair<std::string, ui::Rect>> out;
  forEachView(root, [&](const ui::PlacedView& p) {
    if (p.textRequest) out.emplace_back(p.textRequest->text, p.frame);
  });
  return out;
}

TEST(ControlTileTest, SizeIsFixedAtRegularSizesAndGrowsWithEachAccessibilitySize) {
  EXPECT_EQ(wk::host::controlTileSize(ui::DynamicTypeSize::large), (ui::Size{180, 64}));
  // The Mac does not change text with the smaller sizes: they draw as the regular one.
  EXPECT_EQ(wk::host::controlTileSize(ui::DynamicTypeSize::xSmall), (ui::Size{180, 64}));
  EXPECT_EQ(wk::host::controlTileSize(ui::DynamicTypeSize::xxxLarge), (ui::Size{180, 64}));
  // The regular height is the starting point, so the first accessibility size must already be
  // taller than 64, and each later one taller than the one before.
  double previous = 64;
  for (std::size_t i = 1; i < kTextSizes.size(); ++i) {
    const ui::Size s = wk::host::controlTileSize(kTextSizes[i]);
    EXPECT_GT(s.height, previous) << i;
    // Only the height has to grow from step to step; the width may stay at 180 but never drop
    // below it.
    EXPECT_GE(s.width, 180) << i;
    previous = s.height;
  }
}

TEST(ControlTileTest, EveryTextFitsInsideTheTileAtEveryTextSize) {
  // A long title and value: at no size may they run past the tile's edges or overlap each other.
  ControlToggle toggle = lamp(true);
  toggle.title = "Living Room Ceiling Lamp";
  // Ignores the state it is given, so the long value is laid out whichever state the tile asks
  // for.
  toggle.valueLabel = [](bool) { return ControlValueLabel{"Status Unavailable Right Now", "power"}; };
  for (ui::DynamicTypeSize size : kTextSizes) {
    const DrawnControl drawn = wk::host::drawControl(toggle, {ui::ColorScheme::light, size, 2}, text());
    const auto found = texts(drawn.root);
    // Fatal on purpose: the overlap check below indexes the first two entries and would read out
    // of bounds with fewer.
    ASSERT_EQ(found.size(), 2u);
    for (const auto& [string, frame] : found) {
      EXPECT_GE(frame.minX(), 0) << string;
      EXPECT_GE(frame.minY(), 0) << string;
      // The tiny allowance absorbs floating-point rounding in summed layout lengths; a text that
      // ends exactly on the edge still passes.
      EXPECT_LE(frame.maxX(), drawn.size.width + 1e-9) << string << " at " << static_cast<int>(size);
      EXPECT_LE(frame.maxY(), drawn.size.height + 1e-9) << string << " at " << static_cast<int>(size);
    }
    // The two frames may touch but not overlap, and this also fixes their order from top to
    // bottom.
    EXPECT_LE(found[0].second.maxY(), found[1].second.minY() + 1e-9) << "the title lies above the value";
  }
}

TEST(ControlTileTest, TheTileIsOneToggleLabelledWithTheTitleValuedWithTheValueLabel) {
  struct Case {
    bool on;
    std::string value;
    bool selected;
  };
  for (const Case& c : {Case{true, "Lit", true}, Case{false, "Dark", false}}) {
    for (ui::DynamicTypeSize size : {ui::DynamicTypeSize::large, ui::DynamicTypeSize::accessibility3}) {
      const DrawnControl drawn = wk::host::drawControl(lamp(c.on), {ui::ColorScheme::dark, size, 2}, text());
      const std::vector<ui::AccessibilityElement> tree = ui::accessibilityTree(drawn.root);
      // A single root element, with no children further down, means the title and value are not
      // exposed as separate elements beside the toggle.
      ASSERT_EQ(tree.size(), 1u);
      EXPECT_EQ(tree[0].role, "toggle");
      EXPECT_EQ(tree[0].label, "Hall Lamp");
      EXPECT_EQ(tree[0].value, c.value);
      EXPECT_TRUE(tree[0].traits.isButton);
      EXPECT_EQ(tree[0].traits.isSelected, c.selected);
      EXPECT_TRUE(tree[0].children.empty());
      EXPECT_EQ(tree[0].frame, (ui::Rect{0, 0, drawn.size.width, drawn.size.height}));
    }
  }
}

TEST(ControlTileTest, TheWholeTileRunsTheClickWithTheOppositeValue) {
  for (bool on : {true, false}) {
    const DrawnControl drawn = wk::host::drawControl(lamp(on), {}, text());
    const std::vector<ui::HitRegion> regions = ui::hitRegions(drawn.root);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].control, "toggle");
    // The region reports the state now shown, while its call carries the state to change to: a lit
    // lamp has isOn true and "value" set to "false".
    EXPECT_EQ(regions[0].isOn, on);
    EXPECT_EQ(regions[0].frame, (ui::Rect{0, 0, 180, 64}));
    const ai::IntentCall* call = ai::intentCallOf(regions[0].action);
    ASSERT_NE(call, nullptr);
    const ai::IntentCall expected{"SetLampIntent", {{"room", "hall"}, {"value", on ? "false" : "true"}}};
    EXPECT_EQ(*call, expected);
    // Corners are rounded: the very corner point is outside, the middle of each edge inside.
    EXPECT_FALSE(ui::hitTest(drawn.root, {0.5, 0.5}));
    // One point below the middle of the top edge; the next check lies two points in from the right
    // edge at half the height, 32 of 64.
    EXPECT_TRUE(ui::hitTest(drawn.root, {90, 1}));
    EXPECT_TRUE(ui::hitTest(drawn.root, {178, 32}));
  }
  // A toggle carrying no intent is drawn, but a click runs nothing.
  ControlToggle bare = lamp(true);
  // With the action emptied, the tile must still yield its one region, and looking up the intent
  // in it must give null.
  bare.action = {};
  const DrawnControl drawn = wk::host::drawControl(bare, {}, text());
  const std::vector<ui::HitRegion> regions = ui::hitRegions(drawn.root);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(ai::intentCallOf(regions[0].action), nullptr);
}

// The sum of the three channel differences, from 0 for equal colours to 3 for black against white.
// Alpha is left out, and a limit such as 0.05 covers the three channels together, not each one.
double distance(const ui::ColorValue& a, const ui::ColorValue& b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// The button's rectangle: the frame of the circle drawn first in the tile's content.
ui::Rect buttonFrame(const ui::PlacedView& root) {
  std::optional<ui::Rect> found;
  forEachView(root, [&](const ui::PlacedView& p) {
    // The button is recognised by shape: a square ZStack from 40 up to, but not including, 60
    // points wide. The first match in parent-first order wins, so a change to the button's size or
    // container must be matched here.
    if (!found && p.kind == "ZStack" && std::abs(p.frame.width - p.frame.height) < 1e-9 && p.frame.width >= 40 &&
        p.frame.width < 60) {
      found = p.frame;
    }
  });
  // A non-fatal check, since a fatal one cannot be used in a function that returns a value. When
  // nothing matches, the failure is recorded and an empty rectangle is returned.
  EXPECT_TRUE(found.has_value());
  return found.value_or(ui::Rect{});
}

TEST(ControlTileTest, OnFillsTheButtonWithTheTintOffLeavesAGreyWell) {
  // The same colour as the default tint of lamp(), written as channels: 0x2F is 47, and 47 / 255
  // is about 0.18.
  const ui::ColorValue green{0x2F / 255.0, 0x7A / 255.0, 0x1F / 255.0, 1};
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    for (ui::DynamicTypeSize size : {ui::DynamicTypeSize::large, ui::DynamicTypeSize::accessibility2}) {
      // Drawn at scale 2, which is why sizes and points below are doubled before they are compared
      // with pixels: 180 points become 360.
      const ControlTileSettings settings{scheme, size, 2};
      const DrawnControl on = wk::host::drawControl(lamp(true), settings, text());
      const DrawnControl off = wk::host::drawControl(lamp(false), settings, text());
      const ui::RenderedImage onImage = ui::render(on.root, text(), on.renderOptions);
      const ui::RenderedImage offImage = ui::render(off.root, text(), off.renderOptions);
      EXPECT_EQ(onImage.width(), static_cast<int>(on.size.width * 2));
      EXPECT_EQ(onImage.height(), static_cast<int>(on.size.height * 2));
      // Measured on the lit tile but used for both pictures, so it relies on the button sitting in
      // the same place when off.
      const ui::Rect b = buttonFrame(on.root);
      // A point inside the circle, clear of the symbol in its middle.
      const int x = static_cast<int>((b.x + b.width * 0.5) * 2), y = static_cast<int>((b.y + b.height * 0.12) * 2);
      EXPECT_LT(distance(onImage.pixel(x, y), green), 0.05);
      const ui::ColorValue well = offImage.pixel(x, y);
      EXPECT_GT(distance(well, green), 0.3);
      EXPECT_LT(std::abs(well.r - well.g) + std::abs(well.g - well.b), 0.02) << "the well is grey";
      // The tile's ground beside the button: light or dark with the appearance, and the well stands out.
      const ui::ColorValue ground = offImage.pixel(static_cast<int>((b.x + b.width + 2) * 2), y);
      if (scheme == ui::ColorScheme::light) {
        EXPECT_GT(ground.r, 0.9);
        EXPECT_LT(well.r, ground.r - 0.04);
      } else {
        EXPECT_LT(ground.r, 0.3);
        EXPECT_GT(well.r, ground.r + 0.04);
      }
      // The corners are cut away.
      EXPECT_EQ(onImage.pixel(0, 0).a, 0);
    }
  }
}

TEST(ControlTileTest, TheSymbolOnTheTintContrastsWithIt) {
  // Through the circle's centre line, the symbol's darkest and lightest pixels: white on a dark tint,
  // dark on a light one (a lime), whatever the appearance.
  struct Case {
    unsigned tint;
    bool whiteSymbol;
  };
  // The channel sums of these tints, out of 3, are about 0.78, 2.09 and 1.48; only the lime is
  // light enough to expect a dark symbol.
  for (const Case& c : {Case{0x2F7A1F, true}, Case{0xB9F26B, false}, Case{0x007AFF, true}}) {
    const DrawnControl drawn = wk::host::drawControl(lamp(true, ui::Color::hex(c.tint)), {}, text());
    const ui::RenderedImage image = ui::render(drawn.root, text(), drawn.renderOptions);
    const ui::Rect b = buttonFrame(drawn.root);
    // Each starts at the opposite end of the range of a channel sum, 0 to 3, so the first pixel
    // read replaces both.
    double lightest = 0, darkest = 3;
    for (int x = static_cast<int>(b.x * 2); x < static_cast<int>(b.maxX() * 2); ++x) {
      for (int y = static_cast<int>(b.y * 2); y < static_cast<int>(b.maxY() * 2); ++y) {
        const ui::ColorValue p = image.pixel(x, y);
        lightest = std::max(lightest, p.r + p.g + p.b);
        darkest = std::min(darkest, p.r + p.g + p.b);
      }
    }
    const ui::ColorValue tint = ui::Color::hex(c.tint).resolved(ui::ColorScheme::light);
    const double tintSum = tint.r + tint.g + tint.b;
    if (c.whiteSymbol) {
      EXPECT_GT(lightest, 2.9) << std::hex << c.tint;
    } else {
      // For the lime the sum is about 2.09, so some pixel must fall below about 0.59, far darker
      // than the tint itself.
      EXPECT_LT(darkest, tintSum - 1.5) << std::hex << c.tint;
    }
  }
}

TEST(ControlTileTest, AnUntintedToggleIsDrawnWithTheDefaultTint) {
  const DrawnControl drawn = wk::host::drawControl(lamp(true, std::nullopt), {}, text());
  const ui::RenderedImage image = ui::render(drawn.root, text(), drawn.renderOptions);
  const ui::Rect b = buttonFrame(drawn.root);
  // Near the top of the circle's middle column, where the fill shows and the symbol does not
  // reach.
  const ui::ColorValue p =
      image.pixel(static_cast<int>((b.x + b.width * 0.5) * 2), static_cast<int>((b.y + b.height * 0.12) * 2));
  EXPECT_LT(distance(p, wk::host::defaultControlTint().resolved(ui::ColorScheme::light)), 0.05);
}

TEST(ControlTileTest, TheScaleSetsTheImagesPixelsNotItsLayout) {
  const DrawnControl one =
      wk::host::drawControl(lamp(true), {ui::ColorScheme::light, ui::DynamicTypeSize::large, 1}, text());
  const DrawnControl three =
      wk::host::drawControl(lamp(true), {ui::ColorScheme::light, ui::DynamicTypeSize::large, 3}, text());
  // Equal dumps show that the scale leaves the layout in points alone; only the pixel width
  // changes, 180 x 1 against 180 x 3 = 540.
  EXPECT_EQ(ui::layoutDump(one.root), ui::layoutDump(three.root));
  EXPECT_EQ(ui::render(one.root, text(), one.renderOptions).width(), 180);
  EXPECT_EQ(ui::render(three.root, text(), three.renderOptions).width(), 540);
}

}  // namespace
