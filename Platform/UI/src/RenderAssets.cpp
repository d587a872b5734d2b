#include "RenderAssets.h"

#include <cmath>

namespace ui::detail {

// Until the symbol set and the catalogs join the layer, a symbol takes a square of its point size and an
// image a square of 16 points, and both draw as an outline of their frame.

Size symbolSize(std::string_view, const ResolvedFont& font) {
  double s = std::round(font.size * 1.1 * 100) / 100;
  return {s, s};
}

Size imageSize(const AssetCatalog*, std::string_view) { return {16, 16}; }

namespace {
void outline(cairo_t* cr, const Rect& frame, ColorValue c) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, frame.x + 0.5, frame.y + 0.5, std::max(0.0, frame.width - 1), std::max(0.0, frame.height - 1));
  cairo_stroke(cr);
  cairo_restore(cr);
}
}  // namespace

void drawSymbol(cairo_t* cr, std::string_view, const ResolvedFont&, const Rect& frame, ColorValue colour) {
  outline(cr, frame, colour);
}

void drawTemplateImage(cairo_t* cr, const AssetCatalog*, std::string_view, const Rect& frame, ColorValue colour) {
  outline(cr, frame, colour);
}

}  // namespace ui::detail
