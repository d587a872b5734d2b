// System symbols: the small line drawings that views name ("power", "globe", "arrow.down" ...) and that
// sit in a line of text like one more glyph of its font.
//
// Every symbol is our own vector drawing on a 24-unit grid, stroked with round caps and joins. The grid is
// one em: at point size P one unit is P / 24 points. Sizing follows the text font (Inter):
// - the symbol's box is P high for every symbol, and its baseline lies `baselineOffset` = P × (1 − 0.727) / 2
//   above the box's bottom edge, so that the box is centred on the font's cap height (0.727 em);
// - arrows and the check mark are drawn about the cap height high (0.71 em), round symbols (power, globe
//   and the circled arrows) larger, 0.92 em, reaching between the cap height and the ascender;
// - the box is as wide as the drawing plus a side bearing of one unit on each side;
// - the stroke is the font's vertical stem at that weight (regular 0.083 em, bold 0.152 em, from
//   ultra-light 0.022 em to black 0.196 em). As in a font, a heavier weight keeps the outer height and
//   grows the stroke inwards; lines inside the globe and the circled arrows grow more slowly, and the
//   globe leaves out its two latitudes above the medium weight, so that neither fills in.
// Nothing is drawn outside the box. The drawings face left to right; there is no right-to-left mirror.
//
// Thread safety: pure functions on immutable tables; `drawSymbol` uses only the `cr` it is given.
#pragma once

#include <optional>
#include <span>
#include <string_view>

typedef struct _cairo cairo_t;

namespace ui {

struct RGBA {  // non-premultiplied sRGB, 0…1
  double r, g, b, a;
};

enum class SymbolWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

// A symbol's box, in points, for a given point size. `baselineOffset` is the distance from the box's
// bottom edge up to the text baseline it sits on.
struct SymbolMetrics {
  double width, height, baselineOffset;
};

// The box of symbol `name` at `pointSize` and weight `w`. std::nullopt when the name is unknown, or when
// `pointSize` is not a positive finite number.
std::optional<SymbolMetrics> symbolMetrics(std::string_view name, double pointSize, SymbolWeight w);

// Draws the symbol with its top-left at the current origin of `cr`, sized as symbolMetrics gives, in
// `colour` (its alpha applies to the symbol as a whole: overlapping strokes are not darker). A filled
// variant's cut-outs show what lies beneath. The state of `cr` (source, path, transformation, line
// settings) is as it was afterwards. False, and nothing drawn, for what symbolMetrics refuses or a `cr`
// in an error state.
bool drawSymbol(cairo_t* cr, std::string_view name, double pointSize, SymbolWeight w, RGBA colour);

// Every name this layer can draw, in a fixed order.
std::span<const std::string_view> symbolNames();

}  // namespace ui
