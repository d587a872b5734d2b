// Where the view layer meets the symbol set and the asset catalogs: sizes for layout, drawing for the
// renderer. Every use of symbols and template images goes through these four functions.
#pragma once

#include <string_view>

#include <cairo.h>

#include "UI/Color.h"
#include "UI/Font.h"
#include "UI/Geometry.h"

namespace ui {
class AssetCatalog;
}

namespace ui::detail {

// The symbol's size in the font it is drawn with (points).
Size symbolSize(std::string_view name, const ResolvedFont& font);
// The image's intrinsic size in points.
Size imageSize(const AssetCatalog* catalog, std::string_view name);
// Draws the symbol into `frame`.
void drawSymbol(cairo_t* cr, std::string_view name, const ResolvedFont& font, const Rect& frame, ColorValue colour);
// Draws the template image scaled into `frame`, as a mask in `colour`.
void drawTemplateImage(cairo_t* cr, const AssetCatalog* catalog, std::string_view name, const Rect& frame,
                       ColorValue colour);

}  // namespace ui::detail
