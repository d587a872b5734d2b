#include "RenderAssets.h"

#include <cmath>

#include "UI/AssetCatalog.h"
#include "UI/Symbols.h"

namespace ui::detail {

namespace {

// The symbol set's weights are the font's, in the same order.
static_assert(static_cast<int>(SymbolWeight::ultraLight) == static_cast<int>(FontWeight::ultraLight));
static_assert(static_cast<int>(SymbolWeight::regular) == static_cast<int>(FontWeight::regular));
static_assert(static_cast<int>(SymbolWeight::black) == static_cast<int>(FontWeight::black));

SymbolWeight symbolWeight(FontWeight weight) { return static_cast<SymbolWeight>(static_cast<int>(weight)); }

RGBA rgba(ColorValue c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace

// A symbol is a glyph of the font around it: its box follows the font's size and weight. A name the set
// does not know takes no room and draws nothing, as on the platform.
Size symbolSize(std::string_view name, const ResolvedFont& font) {
  const std::optional<SymbolMetrics> m = symbolMetrics(name, font.size, symbolWeight(font.weight));
  return m ? Size{m->width, m->height} : Size{0, 0};
}

Size imageSize(const AssetCatalog* catalog, std::string_view name) {
  if (!catalog) return {0, 0};
  const std::optional<ImageSize> size = catalog->size(name);
  return size ? Size{size->width, size->height} : Size{0, 0};
}

void drawSymbol(cairo_t* cr, std::string_view name, const ResolvedFont& font, const Rect& frame, ColorValue colour) {
  const SymbolWeight weight = symbolWeight(font.weight);
  const std::optional<SymbolMetrics> m = symbolMetrics(name, font.size, weight);
  if (!m) return;
  // Centred in its frame, which is its own size unless a parent placed it otherwise.
  cairo_save(cr);
  cairo_translate(cr, frame.x + (frame.width - m->width) / 2, frame.y + (frame.height - m->height) / 2);
  ui::drawSymbol(cr, name, font.size, weight, rgba(colour));
  cairo_restore(cr);
}

void drawTemplateImage(cairo_t* cr, const AssetCatalog* catalog, std::string_view name, const Rect& frame,
                       ColorValue colour) {
  if (!catalog) return;
  // On pixels, an image starts on a whole device pixel, as bitmaps are placed: crisp edges, and the
  // catalog's compiled mask serves it wherever layout put it. Vector output keeps the exact place.
  double x = frame.x, y = frame.y;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (cairo_surface_get_type(cairo_get_group_target(cr)) == CAIRO_SURFACE_TYPE_IMAGE && m.xy == 0 && m.yx == 0 &&
      m.xx > 0 && m.yy > 0) {
    double dx = x, dy = y;
    cairo_user_to_device(cr, &dx, &dy);
    dx = std::round(dx);
    dy = std::round(dy);
    cairo_device_to_user(cr, &dx, &dy);
    x = dx;
    y = dy;
  }
  catalog->drawTemplate(cr, name, x, y, frame.width, frame.height, rgba(colour));
}

}  // namespace ui::detail
