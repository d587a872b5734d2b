/*
 * Turns a control's toggle into a view, lays it out, and gives the result as images or as JSON.
 * `controlTile` puts off building until layout hands it an environment, and `tileFor` then takes
 * its colours and text sizes from that; `drawControl` fills the environment from the settings and
 * keeps the placed tree. `controlTileSize` sets both the frame of the view and the space it is
 * laid out in. `writeControlImages` and `controlJSON` read the same `DrawnControl`, so the JSON
 * agrees with the picture when it is given the toggle and settings that were drawn.
 */
#include "ControlTile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "AppIntents/IntentCall.h"
#include "UI/Accessibility.h"
#include "UI/Font.h"
#include "WidgetHost.h"

namespace wk::host {

using namespace ui;

namespace {

// The tile's figures at a regular text size, in points.
constexpr double kWidth = 180;
constexpr double kHeight = 64;
constexpr double kButton = 40;
constexpr double kPadding = 12;
constexpr double kGap = 10;  // between the button and the texts
constexpr double kCorner = 16;
constexpr double kTitleSize = 13;
constexpr double kValueSize = 11;
constexpr double kSymbolSize = 17;

// At the accessibility sizes the texts grow by these factors (accessibility1 … 5) and stack under a larger
// button; the tile is wider and as tall as two lines of title and two of value need.
constexpr std::array<double, 5> kAccessibleScale{1.35, 1.6, 1.85, 2.1, 2.35};
constexpr double kAccessibleWidth = 220;
constexpr double kAccessiblePadding = 14;
constexpr double kAccessibleButton = 48;
constexpr double kAccessibleGap = 10;  // between the button and the texts
constexpr double kTextGap = 2;         // between the title and the value
// Both the line limit in `texts` and the height in `controlTileSize` use this count, so a change
// here also changes the room kept for the lines.
constexpr int kAccessibleLines = 2;

// The factor is found by the distance from accessibility1: accessibility3 is 2 places on, which
// gives 1.85 and a title of 13 × 1.85 = 24.05 points. This needs the accessibility sizes to be
// consecutive in the enum; a sixth one would make `at` throw.
double textScale(DynamicTypeSize size) {
  if (!isAccessibilitySize(size)) return 1;
  return kAccessibleScale.at(static_cast<std::size_t>(size) -
                             static_cast<std::size_t>(DynamicTypeSize::accessibility1));
}

Font titleFont(DynamicTypeSize size) {
  return Font::system(kTitleSize * textScale(size), FontWeight::semibold);
}
Font valueFont(DynamicTypeSize size) {
  return Font::system(kValueSize * textScale(size), FontWeight::regular);
}

struct Palette {
  Color tile, hairline, well, offSymbol;
};

Palette paletteFor(ColorScheme scheme) {
  if (scheme == ColorScheme::dark) {
    return {Color::rgb(0.19, 0.19, 0.21), Color::rgb(1, 1, 1, 0.10), Color::rgb(1, 1, 1, 0.14),
            Color::rgb(1, 1, 1, 0.88)};
  }
  return {Color::rgb(0.965, 0.965, 0.97), Color::rgb(0, 0, 0, 0.09), Color::rgb(0, 0, 0, 0.085),
          Color::rgb(0, 0, 0, 0.78)};
}

// Undoes the sRGB transfer curve, because the luminance weights in `symbolOn` apply to linear
// light. A component of 0.48 becomes about 0.196.
double linear(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// White on a tint of middling or dark luminance, near-black on a light one (a lime, a yellow).
Color symbolOn(const ColorValue& tint) {
  // The default tint (0, 0.48, 1) comes to about 0.7152 × 0.196 + 0.0722 = 0.21 and gets a white
  // symbol; a pure yellow (1, 1, 0) comes to 0.93 and gets the dark one.
  const double luminance = 0.2126 * linear(tint.r) + 0.7152 * linear(tint.g) + 0.0722 * linear(tint.b);
  return luminance > 0.45 ? Color::rgb(0, 0, 0, 0.85) : Color::white();
}

// The symbol of the state shown: the value label's, else the toggle's label symbol.
std::optional<std::string> stateSymbol(const ControlToggle& toggle, const ControlValueLabel& label) {
  if (label.symbol) return label.symbol;
  return toggle.symbol;
}

View button(const ControlToggle& toggle, const ControlValueLabel& label, ColorScheme scheme, double diameter,
            double scale) {
  const Palette palette = paletteFor(scheme);
  const Color tint = toggle.tint.value_or(defaultControlTint());
  const Color ground = toggle.isOn ? tint : palette.well;
  // The contrast is judged against the tint as this appearance resolves it, so the same toggle may
  // get a different ink in light and in dark.
  const Color ink = toggle.isOn ? symbolOn(tint.resolved(scheme)) : palette.offSymbol;
  // Either glyph is left uncoloured here and takes the ink below. The dot is a fifth of the
  // diameter: 8 points in the 40-point button, 9.6 in the 48-point one.
  View glyph;
  if (std::optional<std::string> symbol = stateSymbol(toggle, label)) {
    glyph = Symbol(*symbol).font(Font::system(kSymbolSize * scale, FontWeight::semibold));
  } else {
    // No symbol named: a dot, so the button still reads as a switch.
    glyph = View(Shape::circle()).frame(diameter * 0.2, diameter * 0.2);
  }
  return ZStack({fill(Shape::circle(), ground), glyph.foregroundStyle(ink)}).frame(diameter, diameter);
}

View texts(const ControlToggle& toggle, const ControlValueLabel& label, DynamicTypeSize size, bool accessible) {
  const std::optional<int> lines = accessible ? std::optional<int>(kAccessibleLines) : std::optional<int>(1);
  View title = Text(toggle.title).font(titleFont(size)).foregroundStyle(ShapeStyle::primary()).lineLimit(lines);
  View value = Text(label.text).font(valueFont(size)).foregroundStyle(ShapeStyle::secondary()).lineLimit(lines);
  return VStack(HorizontalAlignment::leading, kTextGap, {title, value});
}

View tileGround(ColorScheme scheme) {
  const Palette palette = paletteFor(scheme);
  const Shape outline = Shape::roundedRectangle(kCorner, RoundedCornerStyle::continuous);
  return ZStack({fill(outline, palette.tile), strokeBorder(outline, palette.hairline, 0.5)});
}

View tileFor(const ControlToggle& toggle, ColorScheme scheme, DynamicTypeSize size) {
  // Asked once for the state shown, so the button's symbol, the value text and the accessibility
  // value come from one label.
  const ControlValueLabel label = toggle.valueLabelFor(toggle.isOn);
  const Size tile = controlTileSize(size);
  const bool accessible = isAccessibilitySize(size);
  View content;
  // The symbol grows by only three quarters of the text's factor, because its button stays at 48
  // points: at accessibility5 it is 17 × 2.35 × 0.75, about 30 points, where the full factor would
  // make it about 40.
  if (accessible) {
    // The button at the top, the texts at the bottom, as a large tile shows them.
    content = VStack(HorizontalAlignment::leading, 0,
                     {button(toggle, label, scheme, kAccessibleButton, textScale(size) * 0.75), Spacer(kAccessibleGap),
                      texts(toggle, label, size, true)})
                  .padding(kAccessiblePadding)
                  .frame(tile.width, tile.height, Alignment::topLeading());
  } else {
    // Only horizontal padding is given: the 40-point button centred in the 64-point height leaves
    // 12 points above and below, which equals kPadding.
    content = HStack(VerticalAlignment::center, kGap,
                     {button(toggle, label, scheme, kButton, 1), texts(toggle, label, size, false), Spacer(0)})
                  .padding(Edges::horizontal, kPadding)
                  .frame(tile.width, tile.height, Alignment::leading());
  }
  // Clicks are taken by the same outline that `tileGround` paints and `drawControl` clips to; a
  // change to the corner has to reach all three.
  const Shape outline = Shape::roundedRectangle(kCorner, RoundedCornerStyle::continuous);
  // One element for the whole tile: the title as its label, the value label as its value.
  View labelled = content.background(tileGround(scheme))
                      .contentShape(outline)
                      .accessibilityElement(AccessibilityChildBehavior::ignore)
                      .accessibilityLabel(toggle.title)
                      .accessibilityValue(label.text);
  // Stays a default action when the toggle's action holds no intent call; the tile is still drawn
  // as a toggle.
  Action action;
  if (ai::intentCallOf(toggle.action)) {
    ai::IntentCall click = toggle.clickCall();
    // Read before `click` is moved from: inside the one call below, the order in which the
    // arguments are evaluated is not fixed.
    std::string description = click.description();
    action = Action::of(std::move(click), std::move(description));
  }
  AccessibilityTraits traits = AccessibilityTraits::button();
  if (toggle.isOn) traits = traits | AccessibilityTraits::selected();
  return Toggle(toggle.isOn, std::move(action), toggle.title, labelled).accessibilityAddTraits(traits);
}

// Alpha is dropped. Clamping keeps each component to two digits, so the text fits the buffer; (0,
// 0.48, 1) gives 0, 122 and 255, written #007AFF.
std::string hexOf(const ColorValue& c) {
  auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char hex[16];
  std::snprintf(hex, sizeof hex, "#%02X%02X%02X", byte(c.r), byte(c.g), byte(c.b));
  return hex;
}

// Rounds to six decimals first, so that a sum such as 0.30000000000000004 is written from 0.3.
std::string number(double v) {
  return jsonNumber(std::round(v * 1e6) / 1e6);
}

}  // namespace

Size controlTileSize(DynamicTypeSize textSize) {
  if (!isAccessibilitySize(textSize)) return {kWidth, kHeight};
  const double title = resolve(titleFont(textSize)).lineHeight;
  const double value = resolve(valueFont(textSize)).lineHeight;
  // Room is kept for two lines of each text even when they are shorter. The fixed part is 28 + 48
  // + 10 + 2 = 88 points, so line heights of 29 and 24.5 would give 88 + 2 × 53.5 = 195. Rounding
  // up keeps the tile from being shorter than its content needs.
  const double height =
      2 * kAccessiblePadding + kAccessibleButton + kAccessibleGap + kAccessibleLines * (title + value) + kTextGap;
  return {kAccessibleWidth, std::ceil(height)};
}

Color defaultControlTint() {
  return Color::rgb(0.0, 0.48, 1.0);
}

View controlTile(const ControlToggle& toggle) {
  // The toggle is captured by value, since the closure runs at layout, when the caller's reference
  // may be gone.
  return EnvironmentReader(
      [toggle](const EnvironmentValues& env) { return tileFor(toggle, env.colorScheme, env.dynamicTypeSize); });
}

DrawnControl drawControl(const ControlToggle& toggle, const ControlTileSettings& settings, TextSystem& text) {
  EnvironmentValues env;
  env.colorScheme = settings.appearance;
  env.dynamicTypeSize = settings.textSize;
  DrawnControl drawn;
  drawn.size = controlTileSize(settings);
  drawn.root = layout(controlTile(toggle), {drawn.size.width, drawn.size.height}, env, text);
  drawn.renderOptions.scale = settings.scale;
  drawn.renderOptions.clip = Shape::roundedRectangle(kCorner, RoundedCornerStyle::continuous);
  return drawn;
}

void writeControlImages(const DrawnControl& drawn, TextSystem& text, const std::filesystem::path& png,
                        const std::filesystem::path& svg) {
  // The PNG comes first, so when writing it throws, the SVG is not attempted.
  if (!png.empty()) render(drawn.root, text, drawn.renderOptions).writePNG(png);
  if (!svg.empty()) writeSVG(drawn.root, text, svg, drawn.renderOptions);
}

std::string controlJSON(const ControlConfiguration& control, const ControlToggle& toggle, const DrawnControl& drawn,
                        const ControlTileSettings& settings, bool preview) {
  const ControlValueLabel label = toggle.valueLabelFor(toggle.isOn);
  std::string out = "{\"kind\":" + jsonString(control.kind()) +
                    ",\"displayName\":" + jsonString(control.displayName()) +
                    ",\"value\":" + jsonString(preview ? "preview" : "current") +
                    ",\"isOn\":" + (toggle.isOn ? "true" : "false") + ",\"title\":" + jsonString(toggle.title) +
                    ",\"symbol\":" + (toggle.symbol ? jsonString(*toggle.symbol) : "null") +
                    ",\"valueLabel\":{\"text\":" + jsonString(label.text) +
                    ",\"symbol\":" + (label.symbol ? jsonString(*label.symbol) : "null") + "}";
  // Null means that the toggle names no tint of its own; it is still drawn with
  // `defaultControlTint` while on.
  out += ",\"tint\":" + (toggle.tint ? jsonString(hexOf(toggle.tint->resolved(settings.appearance))) : "null");
  // The same test as in `tileFor`: `clickCall` is asked for only when the action holds an intent
  // call.
  if (ai::intentCallOf(toggle.action)) {
    out += ",\"action\":" + intentJSON(toggle.clickCall());
  } else {
    out += ",\"action\":null";
  }
  // The elements and the click regions in the form `render --json` gives them.
  out += ",\"accessibility\":[";
  const std::vector<AccessibilityElement> elements = accessibilityTree(drawn.root);
  for (std::size_t i = 0; i < elements.size(); ++i) out += std::string(i ? "," : "") + elementJSON(elements[i]);
  out += "],\"actions\":[";
  const std::vector<HitRegion> regions = hitRegions(drawn.root);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const HitRegion& r = regions[i];
    out += std::string(i ? "," : "") + "{\"control\":" + jsonString(r.control) + ",\"frame\":" + frameJSON(r.frame) +
           ",\"shape\":" + jsonString(r.shape.describe()) + ",\"isOn\":" + (r.isOn ? "true" : "false");
    // A region without an intent call leaves the key out, whereas the control's own `action` above
    // is written as null.
    if (const ai::IntentCall* call = ai::intentCallOf(r.action)) out += ",\"intent\":" + intentJSON(*call);
    out += "}";
  }
  out += "]";
  out += ",\"size\":{\"width\":" + number(drawn.size.width) + ",\"height\":" + number(drawn.size.height) + "}";
  out += ",\"layout\":" + jsonString(layoutDump(drawn.root)) + "}";
  return out;
}

}  // namespace wk::host
