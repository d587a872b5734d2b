/*
 * Turns a font request into a concrete size, line height, weight and tracking, with the help of
 * fixed tables. `resolve` holds the rules of precedence, and `describe` prints its result as one
 * short line. Tracking depends on the final size alone, so it is looked up after the size is
 * settled.
 */
#include "UI/Font.h"

#include <array>
#include <cmath>
#include <cstdio>
#include "ViewStrings.h"

namespace ui {

using detail::cat;

namespace {

struct StyleRow {
  TextStyle style;
  const char* name;
  FontWeight weight;
  double size, lineHeight;
  // Takes the place of `weight` when a font is emphasized and names no weight itself.
  FontWeight emphasized;
};

// The Mac's built-in text styles.
constexpr std::array<StyleRow, 11> kStyles{{
    {TextStyle::largeTitle, "largeTitle", FontWeight::regular, 26, 32, FontWeight::bold},
    {TextStyle::title, "title", FontWeight::regular, 22, 26, FontWeight::bold},
    {TextStyle::title2, "title2", FontWeight::regular, 17, 22, FontWeight::bold},
    {TextStyle::title3, "title3", FontWeight::regular, 15, 20, FontWeight::semibold},
    {TextStyle::headline, "headline", FontWeight::bold, 13, 16, FontWeight::heavy},
    {TextStyle::body, "body", FontWeight::regular, 13, 16, FontWeight::semibold},
    {TextStyle::callout, "callout", FontWeight::regular, 12, 15, FontWeight::semibold},
    {TextStyle::subheadline, "subheadline", FontWeight::regular, 11, 14, FontWeight::semibold},
    {TextStyle::footnote, "footnote", FontWeight::regular, 10, 13, FontWeight::semibold},
    {TextStyle::caption, "caption", FontWeight::regular, 10, 13, FontWeight::medium},
    {TextStyle::caption2, "caption2", FontWeight::medium, 10, 13, FontWeight::semibold},
}};

// Tracking in points at a point size; between rows it is interpolated, outside them held.
constexpr std::array<std::pair<double, double>, 11> kTracking{{
    {10, 0.12}, {11, 0.06}, {12, 0}, {13, -0.08}, {14, -0.15}, {15, -0.23},
    {16, -0.31}, {17, -0.43}, {20, -0.45}, {22, -0.26}, {26, 0.22},
}};

double trackingAt(double size) {
  if (size <= kTracking.front().first) return kTracking.front().second;
  if (size >= kTracking.back().first) return kTracking.back().second;
  for (size_t i = 1; i < kTracking.size(); ++i) {
    auto [s1, t1] = kTracking[i];
    auto [s0, t0] = kTracking[i - 1];
    // Linear between neighbours: 18.5 lies halfway from 17 (-0.43) to 20 (-0.45) and gives -0.44.
    if (size <= s1) return t0 + (t1 - t0) * (size - s0) / (s1 - s0);
  }
  return 0;
}

// Found by position, not by search, so `kStyles` must keep the order of TextStyle's values.
const StyleRow& row(TextStyle s) { return kStyles[static_cast<size_t>(s)]; }

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", std::round(v * 100) / 100);
  return buf;
}

}  // namespace

ResolvedFont resolve(const Font& font) {
  ResolvedFont r;
  if (font.style) {
    const StyleRow& s = row(*font.style);
    r.size = s.size;
    r.lineHeight = s.lineHeight;
    // An explicit weight beats emphasis, and emphasis beats the style's own weight.
    r.weight = font.weight ? *font.weight : (font.emphasized ? s.emphasized : s.weight);
  } else {
    r.size = font.size > 0 ? font.size : 13;
    // Without a style the line height is 1.2 times the size, to two decimals: 14 gives 16.8.
    r.lineHeight = std::round(r.size * 1.2 * 100) / 100;
    r.weight = font.weight ? *font.weight : (font.emphasized ? FontWeight::bold : FontWeight::regular);
  }
  r.tracking = trackingAt(r.size);
  r.monospacedDigit = font.monospacedDigit;
  return r;
}

std::string name(TextStyle style) { return row(style).name; }

std::string name(FontWeight weight) {
  // In the order of FontWeight's values, which serve as the index.
  static constexpr std::array<const char*, 9> names{"ultraLight", "thin", "light", "regular", "medium",
                                                    "semibold", "bold", "heavy", "black"};
  return names[static_cast<size_t>(weight)];
}

// Gives "body regular 13/16", for example, or "system bold 20/24 +tnum" for a bold 20-point font
// with monospaced digits.
std::string describe(const Font& font) {
  ResolvedFont r = resolve(font);
  std::string s = font.style ? name(*font.style) : "system";
  s += cat(" ", name(r.weight), " ", number(r.size), "/", number(r.lineHeight));
  if (r.monospacedDigit) s += " +tnum";
  return s;
}

}  // namespace ui
