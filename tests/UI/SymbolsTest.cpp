#include "UI/Symbols.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "Pixels.h"

namespace {

using ui::SymbolWeight;
using wexl::testing::Pixels;

// Every symbol the system's views name: the connection card, the widget parts and the controls.
constexpr std::string_view kSystemSymbols[] = {"power",
                                               "globe",
                                               "arrow.down",
                                               "arrow.up",
                                               "arrow.up.right",
                                               "arrow.triangle.branch",
                                               "checkmark",
                                               "arrow.up.forward.circle",
                                               "arrow.up.forward.circle.fill"};

constexpr SymbolWeight kAllWeights[] = {SymbolWeight::ultraLight, SymbolWeight::thin,   SymbolWeight::light,
                                        SymbolWeight::regular,    SymbolWeight::medium, SymbolWeight::semibold,
                                        SymbolWeight::bold,       SymbolWeight::heavy,  SymbolWeight::black};

// Inter's cap height, in em: the height the box is centred on.
constexpr double kCapHeight = 0.727;

std::string describe(std::string_view name, double size, SymbolWeight w) {
  return std::string(name) + " at " + std::to_string(size) + " pt, weight " + std::to_string(static_cast<int>(w));
}

// Draws `name` with its box at (margin, margin) on a transparent surface `scale` pixels per point.
struct Drawn {
  ui::SymbolMetrics metrics;
  double scale, margin;
};
Drawn draw(Pixels& pixels, std::string_view name, double size, SymbolWeight w, double scale, double margin,
           ui::RGBA colour = {0, 0, 0, 1}) {
  const auto m = ui::symbolMetrics(name, size, w);
  EXPECT_TRUE(m.has_value()) << describe(name, size, w);
  cairo_save(pixels.cr());
  cairo_scale(pixels.cr(), scale, scale);
  cairo_translate(pixels.cr(), margin, margin);
  EXPECT_TRUE(ui::drawSymbol(pixels.cr(), name, size, w, colour)) << describe(name, size, w);
  cairo_restore(pixels.cr());
  return {m.value_or(ui::SymbolMetrics{0, 0, 0}), scale, margin};
}

TEST(SymbolsTest, EverySymbolTheSystemNamesResolvesAndIsListed) {
  const auto names = ui::symbolNames();
  for (const auto name : kSystemSymbols) {
    EXPECT_TRUE(ui::symbolMetrics(name, 13, SymbolWeight::regular).has_value()) << name;
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is not listed";
  }
  // And every listed name can be drawn, with ink.
  for (const auto name : names) {
    Pixels pixels(64, 64);
    draw(pixels, name, 24, SymbolWeight::regular, 2, 2);
    EXPECT_GT(pixels.coverage(), 20) << name;
  }
}

TEST(SymbolsTest, UnknownNamesAndBadSizesAreRefusedAndDrawNothing) {
  struct Case {
    std::string_view name;
    double size;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const Case& c : std::vector<Case>{{"", 13},
                                         {"Power", 13},
                                         {"power ", 13},
                                         {"arrow.left", 13},
                                         {"checkmark.circle", 13},
                                         {"arrow.up.forward.circle.fill.fill", 13},
                                         {"power", 0},
                                         {"power", -13},
                                         {"power", nan},
                                         {"power", inf}}) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.size));
    EXPECT_FALSE(ui::symbolMetrics(c.name, c.size, SymbolWeight::regular).has_value());
    Pixels pixels(32, 32);
    EXPECT_FALSE(ui::drawSymbol(pixels.cr(), c.name, c.size, SymbolWeight::regular, {0, 0, 0, 1}));
    EXPECT_FALSE(pixels.ink().has_value());
  }
  EXPECT_FALSE(ui::drawSymbol(nullptr, "power", 13, SymbolWeight::regular, {0, 0, 0, 1}));
}

TEST(SymbolsTest, MetricsScaleWithThePointSize) {
  for (const auto name : ui::symbolNames()) {
    for (const auto w : kAllWeights) {
      const auto small = ui::symbolMetrics(name, 13, w), large = ui::symbolMetrics(name, 39, w);
      ASSERT_TRUE(small && large) << describe(name, 13, w);
      EXPECT_NEAR(large->width, 3 * small->width, 1e-9) << describe(name, 13, w);
      EXPECT_NEAR(large->height, 3 * small->height, 1e-9) << describe(name, 13, w);
      EXPECT_NEAR(large->baselineOffset, 3 * small->baselineOffset, 1e-9) << describe(name, 13, w);
      // Like a glyph of the text font: the box is as high as the point size, its middle at half the cap
      // height above the baseline.
      EXPECT_DOUBLE_EQ(small->height, 13) << describe(name, 13, w);
      EXPECT_NEAR(small->height - small->baselineOffset - small->height / 2, 13 * kCapHeight / 2, 1e-9);
    }
  }
}

TEST(SymbolsTest, AHeavierWeightStrokesHeavierAtTheSameHeight) {
  for (const auto name : ui::symbolNames()) {
    // A filled symbol's strokes are cut out of it: the heavier, the less ink.
    const bool cutOut = name.ends_with(".fill");
    double previousCoverage = cutOut ? std::numeric_limits<double>::infinity() : 0;
    std::optional<int> regularHeight;
    for (const auto w : kAllWeights) {
      SCOPED_TRACE(describe(name, 48, w));
      Pixels pixels(96, 96);
      draw(pixels, name, 48, w, 1, 20);
      const double coverage = pixels.coverage();
      // The globe leaves out its two latitudes above the medium weight, so as not to fill in.
      const bool dropsDetail = name == "globe" && w == SymbolWeight::semibold;
      if (cutOut) {
        EXPECT_LT(coverage, previousCoverage * 0.99);
      } else if (!dropsDetail) {
        EXPECT_GT(coverage, previousCoverage * 1.04);
      }
      previousCoverage = coverage;
      // As in a font, the outer height stays (within a pixel or two of antialiasing at 48 px).
      const auto ink = pixels.ink(127);
      ASSERT_TRUE(ink.has_value());
      if (w == SymbolWeight::regular) regularHeight = ink->bottom - ink->top;
      if (regularHeight && w > SymbolWeight::regular) {
        EXPECT_NEAR(ink->bottom - ink->top, *regularHeight, 2);
      }
    }
  }
}

TEST(SymbolsTest, InkFallsInsideTheBoxAndReachesItsSideBearings) {
  struct Case {
    double size, scale;
  };
  for (const Case c : {Case{13, 2}, Case{28, 2}, Case{96, 1}}) {
    for (const auto name : ui::symbolNames()) {
      for (const auto w : kAllWeights) {
        SCOPED_TRACE(describe(name, c.size, w) + " at scale " + std::to_string(c.scale));
        const double margin = 6;
        const int side = static_cast<int>(std::ceil((c.size * 2 + 2 * margin) * c.scale));
        Pixels pixels(side, side);
        const Drawn d = draw(pixels, name, c.size, w, c.scale, margin);
        const auto ink = pixels.ink();
        ASSERT_TRUE(ink.has_value());
        const double unit = c.size / 24 * c.scale;  // pixels per grid unit
        const double left = margin * c.scale, top = margin * c.scale;
        const double right = left + d.metrics.width * c.scale, bottom = top + d.metrics.height * c.scale;
        // Nothing outside the box; and nothing cut at its edges either: the drawing keeps half a unit off
        // the top and bottom and its side bearing (a unit) off the sides.
        EXPECT_GE(ink->left, std::floor(left + unit - 1));
        EXPECT_LE(ink->right, std::ceil(right - unit + 1));
        EXPECT_GE(ink->top, std::floor(top + unit / 2 - 1));
        EXPECT_LE(ink->bottom, std::ceil(bottom - unit / 2 + 1));
        // The box is no wider than the drawing and its bearings.
        EXPECT_LE(ink->left, std::ceil(left + unit + 1));
        EXPECT_GE(ink->right, std::floor(right - unit - 1));
      }
    }
  }
}

TEST(SymbolsTest, ArrowsStandOnTheBaselineAboutTheCapHeightHighAndRoundSymbolsCentreOnIt) {
  struct Case {
    std::string_view name;
    bool capHigh;  // else round, taller than the cap height
  };
  const double size = 100, margin = 10;
  for (const Case c : {Case{"arrow.up", true}, Case{"arrow.down", true}, Case{"arrow.up.right", true},
                       Case{"checkmark", true}, Case{"power", false}, Case{"globe", false},
                       Case{"arrow.up.forward.circle", false}, Case{"arrow.up.forward.circle.fill", false}}) {
    SCOPED_TRACE(c.name);
    Pixels pixels(240, 240);
    const Drawn d = draw(pixels, c.name, size, SymbolWeight::regular, 1, margin);
    const double baseline = margin + d.metrics.height - d.metrics.baselineOffset;
    const double capLine = baseline - size * kCapHeight;
    const auto ink = pixels.ink(127);
    ASSERT_TRUE(ink.has_value());
    // Centred on the cap height, within a pixel.
    EXPECT_NEAR((ink->top + ink->bottom) / 2.0, (baseline + capLine) / 2, 1.5);
    if (c.capHigh) {
      EXPECT_NEAR(ink->bottom, baseline, size * 0.06);
      EXPECT_NEAR(ink->top, capLine, size * 0.06);
    } else {
      EXPECT_GT(ink->bottom, baseline + size * 0.05);
      EXPECT_LT(ink->top, capLine - size * 0.05);
    }
  }
}

TEST(SymbolsTest, TheSymbolIsOneColourAndATranslucentOneIsNotDarkerWhereStrokesCross) {
  const ui::RGBA colour{0.2, 0.6, 0.9, 0.5};
  for (const auto name : ui::symbolNames()) {
    for (const auto w : {SymbolWeight::regular, SymbolWeight::bold}) {
      SCOPED_TRACE(describe(name, 40, w));
      Pixels pixels(100, 100);
      draw(pixels, name, 40, w, 2, 2, colour);
      int maxAlpha = 0;
      for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
          const auto p = pixels.at(x, y);
          maxAlpha = std::max(maxAlpha, p.a);
          if (p.a < 100) continue;  // too faint to carry the colour to within a few steps
          EXPECT_NEAR(p.r, 0.2 * 255, 4) << x << "," << y;
          EXPECT_NEAR(p.g, 0.6 * 255, 4) << x << "," << y;
          EXPECT_NEAR(p.b, 0.9 * 255, 4) << x << "," << y;
        }
      }
      EXPECT_NEAR(maxAlpha, 128, 1);
    }
  }
}

TEST(SymbolsTest, TheFilledCircleLetsTheGroundShowThroughItsArrow) {
  const ui::RGBA red{1, 0, 0, 1};
  for (const auto w : {SymbolWeight::regular, SymbolWeight::black}) {
    SCOPED_TRACE(static_cast<int>(w));
    Pixels pixels(80, 80);
    pixels.fill(red);
    const Drawn d = draw(pixels, "arrow.up.forward.circle.fill", 64, w, 1, 8, {0, 0, 1, 1});
    // The disc is centred in the box; the arrow's shaft runs through the middle.
    const int cx = static_cast<int>(8 + d.metrics.width / 2), cy = static_cast<int>(8 + d.metrics.height / 2);
    const auto middle = pixels.at(cx, cy);
    EXPECT_EQ(middle.r, 255);
    EXPECT_EQ(middle.b, 0);
    const int offArrow = static_cast<int>(64.0 / 24 * 6);  // six units left of the middle: on the disc
    const auto disc = pixels.at(cx - offArrow, cy);
    EXPECT_EQ(disc.b, 255);
    EXPECT_EQ(disc.r, 0);
    // The outline variant draws its arrow through the middle and leaves the rest of the ring's inside empty.
    Pixels outline(80, 80);
    draw(outline, "arrow.up.forward.circle", 64, w, 1, 8);
    EXPECT_GT(outline.at(cx, cy).a, 200);
    EXPECT_EQ(outline.at(cx - offArrow, cy).a, 0);
  }
}

TEST(SymbolsTest, DrawingLeavesTheContextAsItWas) {
  Pixels pixels(64, 64);
  cairo_t* cr = pixels.cr();
  cairo_translate(cr, 3, 4);
  cairo_set_source_rgba(cr, 0.1, 0.2, 0.3, 0.4);
  cairo_set_line_width(cr, 7);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(cr, 1, 2, 10, 20);
  cairo_matrix_t before;
  cairo_get_matrix(cr, &before);
  for (const auto name : ui::symbolNames()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ui::drawSymbol(cr, name, 20, SymbolWeight::bold, {1, 1, 1, 0.5}));
    cairo_matrix_t after;
    cairo_get_matrix(cr, &after);
    EXPECT_EQ(after.x0, before.x0);
    EXPECT_EQ(after.y0, before.y0);
    EXPECT_EQ(after.xx, before.xx);
    EXPECT_EQ(cairo_get_line_width(cr), 7);
    EXPECT_EQ(cairo_get_line_cap(cr), CAIRO_LINE_CAP_SQUARE);
    EXPECT_EQ(cairo_get_operator(cr), CAIRO_OPERATOR_SOURCE);
    double r = 0, g = 0, b = 0, a = 0;
    ASSERT_EQ(cairo_pattern_get_rgba(cairo_get_source(cr), &r, &g, &b, &a), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(r, 0.1);
    EXPECT_EQ(a, 0.4);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_path_extents(cr, &x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 1);
    EXPECT_EQ(y1, 2);
    EXPECT_EQ(x2, 11);
    EXPECT_EQ(y2, 22);
  }
}

TEST(SymbolsTest, AContextInAnErrorStateIsRefused) {
  Pixels pixels(16, 16);
  cairo_restore(pixels.cr());  // a restore without a save puts the context in an error state
  ASSERT_NE(cairo_status(pixels.cr()), CAIRO_STATUS_SUCCESS);
  EXPECT_FALSE(ui::drawSymbol(pixels.cr(), "power", 13, SymbolWeight::regular, {0, 0, 0, 1}));
}

}  // namespace
