// Pixels of the renderer on tiny surfaces: colours as drawn in full colour, alpha kept and colour dropped
// in accented mode (the accentable group in the accent tint), luminance in vibrant mode, the container
// background removed when tinted, hierarchical colours per appearance, opacity, masks, continuous
// corners, inside-border strokes, placeholders and dimmed pending content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "UI/Render.h"
#include "UI/TextSystem.h"
#include "UI/View.h"

namespace ui {
namespace {

// One text system, built on the first call and kept until the process ends, serves every test
// here. Layout measures with it and render draws with it, so placed frames and drawn glyphs come
// from the same source.
TextSystem& text() {
  static TextSystem system;
  return system;
}

// Wraps the view in a frame of the given size, lays it out and renders it. The scale is forced to
// 1, whatever the caller set, so one point is one pixel and tests can name pixels by layout
// coordinates. The environment goes in at layout only; render sees it through the placed tree.
RenderedImage draw(const View& v, Size size, EnvironmentValues env = {}, RenderOptions options = {}) {
  options.scale = 1;
  PlacedView root = layout(v.frame(size.width, size.height), {size.width, size.height}, env, text());
  return render(root, text(), options);
}

EnvironmentValues mode(WidgetRenderingMode m, ColorScheme scheme = ColorScheme::light) {
  EnvironmentValues e;
  e.widgetRenderingMode = m;
  e.colorScheme = scheme;
  return e;
}

// The tolerance of 0.02 is about 5 steps of 255. The colour is expected apart from its alpha, so
// red at half is {1, 0, 0, 0.5}, not {0.5, 0, 0, 0.5}. EXPECT rather than ASSERT lets one failure
// report every channel that is off.
void expectColour(ColorValue actual, ColorValue expected, const std::string& what, double tolerance = 0.02) {
  EXPECT_NEAR(actual.r, expected.r, tolerance) << what;
  EXPECT_NEAR(actual.g, expected.g, tolerance) << what;
  EXPECT_NEAR(actual.b, expected.b, tolerance) << what;
  EXPECT_NEAR(actual.a, expected.a, tolerance) << what;
}

TEST(RenderTest, RenderingModesTreatColourAndAlphaAsTheyShould) {
  const View half = Color::rgb(1, 0, 0, 0.5);
  const View green = Color::rgb(0, 1, 0);
  RenderOptions o;
  o.accentTint = {0.2, 0.4, 1, 1};
  struct Row {
    const char* name;
    View view;
    WidgetRenderingMode mode;
    ColorValue expected;
  };
  // The vibrant values are the luminance weights of the primaries: 0.7152 for pure green, 0.2126
  // for pure red. Half-transparent red still expects 0.2126 with alpha 0.5, because luminance is
  // taken from the colour and alpha is carried separately.
  for (const Row& row : {
           Row{"full colour keeps red at half", half, WidgetRenderingMode::fullColor, {1, 0, 0, 0.5}},
           Row{"accented drops the colour and keeps the alpha", half, WidgetRenderingMode::accented, {1, 1, 1, 0.5}},
           Row{"accented draws accentable views in the tint", half.widgetAccentable(), WidgetRenderingMode::accented,
               {0.2, 0.4, 1, 0.5}},
           Row{"accented keeps the drawing order: a primary view over an accentable one shows white",
               ZStack({View(Color::rgb(1, 0, 0)).widgetAccentable(), View(Color::rgb(0, 0, 1))}),
               WidgetRenderingMode::accented, {1, 1, 1, 1}},
           Row{"accented: emoji and other coloured pixels become one shape of the tint",
               ZStack({View(Color::rgb(0, 0, 0, 0)), Text("🌍").font(Font::system(30)).fixedSize().widgetAccentable()}),
               WidgetRenderingMode::accented, {0.2, 0.4, 1, 1}},
           Row{"vibrant keeps the luminance of green", green, WidgetRenderingMode::vibrant, {0.7152, 0.7152, 0.7152, 1}},
           Row{"vibrant keeps alpha", half, WidgetRenderingMode::vibrant, {0.2126, 0.2126, 0.2126, 0.5}},
       }) {
    // The surface is larger than the 30 point emoji, which sits in the middle of the stack, so the
    // centre pixel falls inside the glyph. The clear colour behind it fills the frame without
    // adding ink.
    RenderedImage image = draw(row.view, {48, 48}, mode(row.mode), o);
    expectColour(image.pixel(24, 24), row.expected, row.name, 0.03);
  }
}

TEST(RenderTest, TheContainerBackgroundIsRemovedInTintedModes) {
  // The content is fully clear, so the pixel read can only show the container background or what
  // lies behind it.
  View widget = View(Color::rgb(0, 0, 0, 0)).containerBackground(Color::rgb(1, 0, 0));
  RenderOptions o;
  // Set for the full colour case as well, where the red background must still win over this blue.
  o.tintedBackdrop = {0, 0, 1, 1};
  expectColour(draw(widget, {4, 4}, mode(WidgetRenderingMode::fullColor), o).pixel(2, 2), {1, 0, 0, 1}, "full colour");
  for (auto m : {WidgetRenderingMode::accented, WidgetRenderingMode::vibrant}) {
    expectColour(draw(widget, {4, 4}, mode(m), o).pixel(2, 2), {0, 0, 1, 1}, "tinted: the backdrop shows");
  }
}

TEST(RenderTest, TheClipCutsEverythingBackdropIncludedToItsOutline) {
  // Content, background and backdrop are all opaque, so a corner alpha of 0 means that none of
  // them escaped the clip.
  const View widget = View(Color::rgb(0, 1, 0)).containerBackground(Color::rgb(1, 0, 0));
  RenderOptions o;
  o.tintedBackdrop = {0, 0, 1, 1};
  o.background = ColorValue{1, 1, 1, 1};
  o.clip = Shape::roundedRectangle(20, RoundedCornerStyle::continuous);
  for (auto m : {WidgetRenderingMode::fullColor, WidgetRenderingMode::accented, WidgetRenderingMode::vibrant}) {
    // With radius 20 a continuous corner leaves the top edge about 30.6 from the side, so x = 50
    // lies on the straight part, which runs from about 31 to 69.
    const RenderedImage image = draw(widget, {100, 60}, mode(m), o);
    EXPECT_NEAR(image.pixel(0, 0).a, 0, 0.01) << "the corner is cut, background and backdrop too";
    EXPECT_NEAR(image.pixel(99, 59).a, 0, 0.01);
    EXPECT_NEAR(image.pixel(50, 0).a, 1, 0.01) << "an edge's middle is kept";
    EXPECT_NEAR(image.pixel(50, 30).a, 1, 0.01);
  }
  // The control case: the same view and options without the clip have an opaque corner, so the
  // zeros above come from the clip.
  o.clip.reset();
  EXPECT_NEAR(draw(widget, {100, 60}, mode(WidgetRenderingMode::accented), o).pixel(0, 0).a, 1, 0.01)
      << "nothing is cut without a clip";
}

TEST(RenderTest, HierarchicalStylesResolvePerAppearanceAndMode) {
  struct Row {
    ShapeStyle style;
    ColorScheme scheme;
    WidgetRenderingMode mode;
    ColorValue expected;
    const char* name;
  };
  // In full colour, primary and secondary carry their own alpha over black or white. In accented
  // mode primary becomes solid white, so opacity(0.35) gives 1 × 0.35 = 0.35 and not 0.847 × 0.35.
  for (const Row& row : {
           Row{ShapeStyle::primary(), ColorScheme::light, WidgetRenderingMode::fullColor, {0, 0, 0, 0.847}, "primary light"},
           Row{ShapeStyle::primary(), ColorScheme::dark, WidgetRenderingMode::fullColor, {1, 1, 1, 0.847}, "primary dark"},
           Row{ShapeStyle::secondary(), ColorScheme::light, WidgetRenderingMode::fullColor, {0, 0, 0, 0.498}, "secondary light"},
           Row{ShapeStyle::secondary(), ColorScheme::dark, WidgetRenderingMode::fullColor, {1, 1, 1, 0.549}, "secondary dark"},
           Row{ShapeStyle::primary(), ColorScheme::light, WidgetRenderingMode::accented, {1, 1, 1, 1}, "primary accented"},
           Row{ShapeStyle::primary().opacity(0.35), ColorScheme::dark, WidgetRenderingMode::accented, {1, 1, 1, 0.35}, "primary 0.35 accented"},
       }) {
    View v = fill(Shape::rectangle(), row.style);
    expectColour(draw(v, {4, 4}, mode(row.mode, row.scheme)).pixel(1, 1), row.expected, row.name);
  }
}

TEST(RenderTest, OpacityAndMasksScaleWhatIsDrawn) {
  expectColour(draw(View(Color::rgb(0, 0, 1)).opacity(0.25), {4, 4}).pixel(1, 1), {0, 0, 1, 0.25}, "opacity");
  // A mask that is opaque on the left and clear on the right.
  LinearGradient g{{{Color::black(), 0.5}, {Color::clear(), 0.5}}, UnitPoint::leading(), UnitPoint::trailing()};
  // Both stops sit at 0.5, so across 10 pixels the step falls at x = 5, and columns 1 and 8 are
  // well away from it. The mask counts by its alpha only: black lets the blue through unchanged.
  RenderedImage masked = draw(View(Color::rgb(0, 0, 1)).mask(View(g)), {10, 2});
  expectColour(masked.pixel(1, 1), {0, 0, 1, 1}, "masked in");
  EXPECT_NEAR(masked.pixel(8, 1).a, 0, 0.01) << "masked out";
}

TEST(RenderTest, OpacityAppliesToWhatASubtreeDrawsAsAWhole) {
  const View red = Color::rgb(1, 0, 0), blue = Color::rgb(0, 0, 1);
  struct Row {
    const char* name;
    View view;
    ColorValue expected;
  };
  // Drawn one by one at half, blue over red would give alpha 0.5 + 0.5 × 0.5 = 0.75 and a colour
  // one third red. Flattening the stack first gives pure blue at 0.5.
  for (const Row& row : {
           Row{"one view takes the opacity as its alpha", blue.opacity(0.5), {0, 0, 1, 0.5}},
           Row{"opacities multiply", blue.opacity(0.5).opacity(0.5), {0, 0, 1, 0.25}},
           Row{"a translucent view's own alpha multiplies too", View(Color::rgb(0, 0, 1, 0.5)).opacity(0.5),
               {0, 0, 1, 0.25}},
           // Drawn one by one at half, the red would show through the blue; as a whole only the blue does.
           Row{"overlapping views fade as one layer", ZStack({red, blue}).opacity(0.5), {0, 0, 1, 0.5}},
           Row{"an opaque subtree draws as it is", ZStack({red, blue}).opacity(1), {0, 0, 1, 1}},
           Row{"a transparent one draws nothing", ZStack({red, blue}).opacity(0), {0, 0, 0, 0}},
       }) {
    expectColour(draw(row.view, {8, 8}).pixel(4, 4), row.expected, row.name);
  }
}

TEST(RenderTest, AGradientMaskLetsThroughWhatTheGradientPaints) {
  // The masked alpha of an opaque view, pixel by pixel, against the same gradient filled as a view.
  struct Row {
    const char* name;
    LinearGradient gradient;
  };
  const Color black = Color::black(), clear = Color::clear();
  // Each gradient is compared with itself drawn as a view, so these rows check that mask and fill
  // agree, not what shape the gradient has.
  for (const Row& row : {
           Row{"left to right", {{{black, 0}, {clear, 1}}, UnitPoint::leading(), UnitPoint::trailing()}},
           Row{"diagonal, padded past its stops",
               {{{black, 0.3}, {clear, 0.72}}, UnitPoint::topTrailing(), UnitPoint::bottomLeading()}},
           Row{"three stops, down and up again",
               {{{black, 0}, {clear, 0.5}, {Color::rgb(0, 0, 0, 0.6), 1}}, UnitPoint::top(), UnitPoint::bottom()}},
           Row{"stops given out of order", {{{clear, 0.8}, {black, 0.2}}, UnitPoint::leading(), UnitPoint::trailing()}},
           Row{"a hard step", {{{black, 0.5}, {clear, 0.5}}, UnitPoint::top(), UnitPoint::bottom()}},
       }) {
    const RenderedImage masked = draw(View(Color::rgb(0, 0, 1)).mask(View(row.gradient)), {40, 24});
    const RenderedImage filled = draw(View(row.gradient), {40, 24});
    int worst = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 40; ++x) {
        // Keeps the largest difference in steps of 1/255, so a row reports one failure rather than
        // up to 40 × 24 = 960.
        worst = std::max(worst, static_cast<int>(std::lround(std::abs(masked.pixel(x, y).a - filled.pixel(x, y).a) * 255)));
      }
    }
    // One step is allowed for rounding to 8 bits.
    EXPECT_LE(worst, 1) << row.name << ": the mask's alpha differs from the gradient's by " << worst << "/255";
  }
}

TEST(RenderTest, LayersHoldAllTheirInkEvenPastTheFrames) {
  // A triangle stroked with sharp miter joins reaches well past its frame; a text draws outside its
  // frame when it is set wider. Layers (a fading group, a mask, an accented text) must not cut them off.
  const View spike = stroke(Shape::custom("spike", [](const Rect& r) {
                              // The path is left open, so the apex is its only join and the two
                              // lower ends are plain butt caps.
                              Path p;
                              p.move({r.minX(), r.maxY()});
                              p.addLine({r.minX() + r.width / 2, r.minY()});
                              p.addLine({r.maxX(), r.maxY()});
                              return p;
                            }),
                            Color::rgb(0, 0, 1), StrokeStyle{6, LineCap::butt, LineJoin::miter, 10});
  // A second view, so that the group holds more than one leaf; both within the spike's frame.
  const View framed = ZStack({spike.frame(20, 20), View(Color::rgb(0, 1, 0)).frame(2, 2)}).frame(60, 60);
  // The miter's tip: straight above the apex, beyond the frame's top edge at y = 20.
  const int tipX = 30, tipY = 14;
  // The apex is at (30, 20) and its sides run 10 across for 20 down, so half the angle has a sine
  // of 0.447. Half the line width, 3 / 0.447, puts the tip 6.7 higher, at about y = 13.3, and row
  // 14 cuts through it. The miter ratio of 2.24 is below the limit of 10, so the join stays sharp.
  // If this fails, the rows below would prove nothing.
  ASSERT_GT(draw(framed, {60, 60}).pixel(tipX, tipY).a, 0.5) << "drawn directly, the tip is there";
  struct Row {
    const char* name;
    View view;
  };
  // An opacity of 0.99 is still a real fade, unlike 1, yet leaves the tip well above the 0.5
  // threshold. The black mask fills the whole 60 × 60 frame, so the tip lies inside it.
  for (const Row& row : {
           Row{"in a fading group", framed.opacity(0.99)},
           Row{"masked by an opaque colour", framed.mask(View(Color::black()))},
       }) {
    EXPECT_GT(draw(row.view, {60, 60}).pixel(tipX, tipY).a, 0.5) << row.name;
  }
  // fixedSize keeps the text at its natural width, so it spills out of the 10 point frame; the
  // outer 200 point frame gives the surface room to show the spill.
  const View wide = Text("WWWWWWWW").font(Font::system(20)).fixedSize().frame(10, 30).frame(200, 30);
  const RenderedImage full = draw(wide, {200, 30});
  const RenderedImage accented = draw(wide, {200, 30}, mode(WidgetRenderingMode::accented));
  int inkedFull = 0, inkedAccented = 0;
  for (int x = 0; x < 200; ++x) {
    for (int y = 0; y < 30; ++y) {
      inkedFull += full.pixel(x, y).a > 0.02;
      inkedAccented += accented.pixel(x, y).a > 0.02;
    }
  }
  // Without this guard, two blank images would pass the comparison below as 0 == 0.
  ASSERT_GT(inkedFull, 200) << "the text draws";
  EXPECT_EQ(inkedAccented, inkedFull) << "in accented mode the same pixels are inked, in another alpha";
}

TEST(RenderTest, ContinuousCornersBendFromFurtherAlongTheEdgeThanCircularOnes) {
  // Radius 20: the straight top edge of a circular corner ends 20 from the corner, a continuous one's
  // 1.52866483 × 20 from it; a radius too large for the rectangle is clamped so the two corners meet.
  struct Row {
    RoundedCornerStyle style;
    Size size;
    double radius, edgeEndsFromCorner;
  };
  // In a 100 × 50 rectangle a radius of 40 is too large for either style: half the short side is
  // 25, so the edge ends at x = 75. Unclamped, the continuous corner would need about 61.
  for (const Row& row : {Row{RoundedCornerStyle::circular, {100, 100}, 20, 20},
                         Row{RoundedCornerStyle::continuous, {100, 100}, 20, 20 * continuousCornerReach},
                         Row{RoundedCornerStyle::continuous, {100, 50}, 40, 25},
                         Row{RoundedCornerStyle::circular, {100, 50}, 40, 25}}) {
    Path path = Shape::roundedRectangle(row.radius, row.style).path({0, 0, row.size.width, row.size.height});
    // Must hold before element 1 is read. Element 0 starts the path; element 1 is the line along
    // the top, whose end point is where the right corner begins to bend.
    ASSERT_GE(path.elements().size(), 2u);
    const auto& edge = path.elements()[1];
    ASSERT_EQ(edge.kind, Path::Element::Kind::line);
    EXPECT_NEAR(edge.p.y, 0, 1e-9);
    EXPECT_NEAR(row.size.width - edge.p.x, row.edgeEndsFromCorner, 1e-6);
  }
  // Drawn: inside at the middle of the edge, outside at the very corner.
  View continuous = fill(Shape::roundedRectangle(20, RoundedCornerStyle::continuous), Color::black());
  // The outline has to cross the corner's diagonal somewhere between (1, 1) and (8, 8).
  EXPECT_GT(draw(continuous, {100, 100}).pixel(50, 0).a, 0.9);
  EXPECT_LT(draw(continuous, {100, 100}).pixel(1, 1).a, 0.1);
  EXPECT_GT(draw(continuous, {100, 100}).pixel(8, 8).a, 0.5);
}

TEST(RenderTest, StrokeBorderStaysInsideTheFrameAndStrokeStraddlesIt) {
  // The padding puts the 10 × 10 frame at 5 to 15 on each axis of a 20 × 20 image. A 4 wide inside
  // border covers 5 to 9, while a centred stroke covers 3 to 7. Columns 4, 6 and 8 therefore tell
  // the two apart.
  auto framed = [](View v) { return v.frame(10, 10).padding(5); };
  RenderOptions o;
  o.scale = 1;
  auto render20 = [&](View v) {
    return render(layout(framed(std::move(v)), {20, 20}, {}, text()), text(), o);
  };
  RenderedImage border = render20(strokeBorder(Shape::rectangle(), Color::black(), 4));
  StrokeStyle s;
  s.lineWidth = 4;
  RenderedImage stroked = render20(stroke(Shape::rectangle(), Color::black(), s));
  EXPECT_LT(border.pixel(4, 10).a, 0.1) << "outside the frame";
  EXPECT_GT(border.pixel(6, 10).a, 0.9) << "inside the frame";
  EXPECT_GT(stroked.pixel(4, 10).a, 0.9) << "half the stroke outside";
  EXPECT_LT(stroked.pixel(8, 10).a, 0.1) << "only half inside";
}

TEST(RenderTest, PlaceholdersKeepFramesAndPrivacyRedactsOnlyWhatIsMarked) {
  View label = Text("Tokyo").font(Font::title3()).foregroundStyle(Color::black());
  View row = HStack(VerticalAlignment::center, 0, {label, Text("Proxy").privacySensitive().foregroundStyle(Color::black())});
  EnvironmentValues plain, privacy;
  privacy.redactionReasons.privacy = true;
  // Laid out directly rather than through draw, because the test needs the placed frames as well
  // as the pixels.
  PlacedView a = layout(row, {}, plain, text());
  PlacedView b = layout(row, {}, privacy, text());
  // Redaction must not move anything. Equal frames also let the loop below index both images with
  // the same coordinates.
  EXPECT_EQ(a.frame, b.frame);
  RenderOptions o;
  o.scale = 1;
  RenderedImage drawn = render(a, text(), o), redacted = render(b, text(), o);
  // The first text is drawn alike; the private one becomes a bar of one flat alpha.
  double firstWidth = a.children[0].frame.width;
  int differing = 0, barPixels = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      ColorValue p = drawn.pixel(x, y), q = redacted.pixel(x, y);
      // Leaves out the last column or so before the boundary, where ink of the two texts may meet.
      if (x < firstWidth - 1 && std::abs(p.a - q.a) > 0.01) ++differing;
      // Counts pixels near the bar's alpha of 0.3, leaving out 3 columns at either end so that its
      // edges don't matter.
      if (x > firstWidth + 3 && x < drawn.width() - 3 && std::abs(q.a - 0.3) < 0.02) ++barPixels;
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(barPixels, 40);
}

TEST(RenderTest, InvalidatableContentIsDimmedOnlyWhileAnActionIsPending) {
  View v = View(Color::black()).invalidatableContent();
  RenderOptions idle, pending;
  pending.actionPending = true;
  EXPECT_NEAR(draw(v, {4, 4}, {}, idle).pixel(1, 1).a, 1, 0.01);
  EXPECT_NEAR(draw(v, {4, 4}, {}, pending).pixel(1, 1).a, 0.4, 0.02);
  // Dimming needs both the option and the mark on the view; an unmarked view stays opaque while an
  // action is pending.
  EXPECT_NEAR(draw(View(Color::black()), {4, 4}, {}, pending).pixel(1, 1).a, 1, 0.01) << "not invalidatable";
}

TEST(RenderTest, ImagesAreDrawnAtTheScaleAndEncodeAsPNGAndSVG) {
  PlacedView root = layout(View(Color::rgb(1, 0, 0)).frame(30, 20), {}, {}, text());
  // Rendered with default options, unlike draw: 30 × 20 points come out as 60 × 40 pixels, a scale
  // of 2.
  RenderedImage image = render(root, text());
  EXPECT_EQ(image.width(), 60);
  EXPECT_EQ(image.height(), 40);
  std::vector<std::uint8_t> png = image.png();
  // A PNG opens with an 8 byte signature, so this asks for data beyond it and makes the reads
  // below valid. The letters start at index 1, after a non-text byte.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  EXPECT_EQ(png[2], 'N');
  EXPECT_EQ(png[3], 'G');
  // The process id keeps test processes running at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("ui-render-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Written from the placed tree, not from the image, so its size is in points: 30pt, not 60.
  writeSVG(root, text(), dir / "a.svg");
  std::ifstream in(dir / "a.svg");
  std::string svg((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("30pt"), std::string::npos) << svg.substr(0, 300);
  // The parent directory was never created, so the write has to fail, and must do so by throwing.
  EXPECT_THROW(image.writePNG(dir / "missing" / "a.png"), std::runtime_error);
  // The checks since the directory was created are EXPECTs, which don't leave the test on failure,
  // so a failed one still reaches this cleanup.
  std::filesystem::remove_all(dir);
}

TEST(RenderTest, DynamicColoursResolveInTheAppearanceTheyAreDrawnIn) {
  Color adaptive(ak::Color::dynamic([](const ak::Appearance& a) {
    return a.bestMatch({ak::Appearance::Name::darkAqua, ak::Appearance::Name::aqua}) == ak::Appearance::Name::darkAqua
               ? ak::ColorComponents{0, 0, 1, 1}
               : ak::ColorComponents{1, 0, 0, 1};
  }));
  // The same colour value is drawn in both appearances, so it must be resolved anew for each
  // drawing and not fixed by the first.
  expectColour(draw(View(adaptive), {4, 4}, mode(WidgetRenderingMode::fullColor, ColorScheme::light)).pixel(1, 1),
               {1, 0, 0, 1}, "light");
  expectColour(draw(View(adaptive), {4, 4}, mode(WidgetRenderingMode::fullColor, ColorScheme::dark)).pixel(1, 1),
               {0, 0, 1, 1}, "dark");
}

}  // namespace
}  // namespace ui
