// ui-symbol-sheet: draws every system symbol, and the template images of asset catalogs, into one PNG
// for a person to look at.
//
// Each symbol stands between an "H" and an "x" of the text font at the same size and weight, on their
// baseline, at 13 and 28 points, regular and bold (or the --size and --weight given), dark on light and
// light on dark, so that its size, weight and alignment can be judged against the text it is meant to
// sit in. --boxes outlines each symbol's box.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "UI/AssetCatalog.h"
#include "UI/Symbols.h"

namespace {

// One column of the sheet: text and symbols are drawn in `ink` over a strip filled with `ground`.
struct Panel {
  ui::RGBA ink, ground;
  ui::SymbolWeight weight;
  double size;
};

// The order must match the values of ui::SymbolWeight: weightNamed turns an index into the enum
// and the column headings turn the enum back into an index. The --weight option accepts just these
// names.
const std::vector<std::string> kWeightNames = {"ultraLight", "thin", "light", "regular", "medium",
                                               "semibold",   "bold", "heavy", "black"};

ui::SymbolWeight weightNamed(const std::string& name) {
  for (std::size_t i = 0; i < kWeightNames.size(); ++i) {
    if (kWeightNames[i] == name) return static_cast<ui::SymbolWeight>(i);
  }
  // Not reached from the command line, since --weight refuses names outside the list.
  return ui::SymbolWeight::regular;
}

// The text font's weight of the same name (CSS numbering).
int pangoWeight(ui::SymbolWeight w) {
  // Relies on the same order: regular is index 3 and gives 400, bold is index 6 and gives 700.
  return 100 * (static_cast<int>(w) + 1);
}

// Draws `text` with its baseline at (x, baseline) and gives its advance.
double text(cairo_t* cr, const std::string& text, double x, double baseline, double size, int weight, ui::RGBA colour) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Inter");
  // An absolute size is in cairo's user units, as the symbols' sizes are; a plain font size would
  // be scaled by the font map's resolution and no longer match them.
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  // Pango places a layout by its top left corner, so the distance from there to the baseline is
  // taken off below.
  const double ascent = pango_layout_get_baseline(layout) / static_cast<double>(PANGO_SCALE);
  int width = 0, height = 0;
  pango_layout_get_size(layout, &width, &height);
  cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
  cairo_move_to(cr, x, baseline - ascent);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  return width / static_cast<double>(PANGO_SCALE);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Draws every system symbol and the images of asset catalogs into one PNG"};
  std::string output;
  std::vector<std::string> assets;
  double scale = 2;
  bool boxes = false;
  std::vector<double> sizes = {13, 28};
  std::vector<std::string> weightNames = {"regular", "bold"};
  app.add_option("-o,--output", output, "The PNG file to write")->required();
  // One value per flag, with repeats collected; a vector option would otherwise take several
  // values after a single flag.
  app.add_option("--assets", assets, "An asset catalog folder whose images to add (may be repeated)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--scale", scale, "Pixels per point")->check(CLI::Range(0.5, 8.0));
  app.add_flag("--boxes", boxes, "Outline each symbol's box");
  app.add_option("--size", sizes, "A point size to draw at (may be repeated; 13 and 28 by default)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Range(4.0, 96.0));
  app.add_option("--weight", weightNames, "A weight to draw in (may be repeated; regular and bold by default)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::IsMember(kWeightNames));
  app.set_version_flag("--version", "ui-symbol-sheet " WEXL_VERSION);
  CLI11_PARSE(app, argc, argv);

  try {
    std::vector<ui::AssetCatalog> catalogs;
    for (const auto& folder : assets) catalogs.push_back(ui::AssetCatalog::load(folder));

    const ui::RGBA dark{0.11, 0.11, 0.12, 1}, light{0.96, 0.96, 0.94, 1};
    std::vector<Panel> panels;
    // Columns run by ground, then weight, then size. The defaults give eight: regular 13, regular
    // 28, bold 13 and bold 28 on light, then the same four on dark.
    for (bool onLight : {true, false}) {
      for (const auto& weightName : weightNames) {
        for (double size : sizes) {
          panels.push_back({onLight ? dark : light, onLight ? light : dark, weightNamed(weightName), size});
        }
      }
    }
    const auto names = ui::symbolNames();
    const double largest = *std::max_element(sizes.begin(), sizes.end());
    // The default sizes give 28 * 1.6 = 44.8, so the minimum of 46 applies; at 96 points a row is
    // 153.6 high.
    const double labelWidth = 170, rowHeight = std::max(46.0, largest * 1.6), top = 30;
    std::vector<double> columnX;
    double x = labelWidth;
    for (const Panel& p : panels) {
      columnX.push_back(x);
      // Room for the H, the symbol and the x: 80 for 13 points (60.2 is below the minimum), 111.2
      // for 28.
      x += std::max(p.size * 3.4 + 16, 80.0);
    }
    // The surface cannot grow later, so the image rows are counted before it is created.
    std::size_t imageRows = 0;
    for (const auto& catalog : catalogs) imageRows += catalog.names().size();
    const double width = x + 10, height = top + rowHeight * static_cast<double>(names.size() + imageRows) + 10;

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width * scale),
                                                          static_cast<int>(height * scale));
    cairo_t* cr = cairo_create(surface);
    // From here on coordinates are in points; only the surface's own size is in pixels.
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_paint(cr);
    for (std::size_t c = 0; c < panels.size(); ++c) {
      const Panel& p = panels[c];
      const double right = c + 1 < panels.size() ? columnX[c + 1] : width;
      cairo_set_source_rgb(cr, p.ground.r, p.ground.g, p.ground.b);
      // Shifted 8 to the left as a margin for the text, so each strip ends where the next begins:
      // the first runs from 162 to 242, and the second column's text starts at 250.
      cairo_rectangle(cr, columnX[c] - 8, 0, right - columnX[c], height);
      cairo_fill(cr);
      char size[16];
      // --size is limited to 4 to 96 and %g prints six significant digits at most, so the text
      // fits the buffer.
      std::snprintf(size, sizeof size, "%g ", p.size);
      const std::string heading = size + kWeightNames[static_cast<std::size_t>(p.weight)];
      text(cr, heading, columnX[c], 18, 10, 500, p.ink);
    }

    double row = top;
    for (const auto name : names) {
      const double baseline = row + rowHeight * 0.7;
      text(cr, std::string(name), 8, baseline, 11, 400, {1, 1, 1, 1});
      for (std::size_t c = 0; c < panels.size(); ++c) {
        const Panel& p = panels[c];
        // Moves right past the H and then the symbol, so the three stand side by side as in a line
        // of text.
        double at = columnX[c];
        at += text(cr, "H", at, baseline, p.size, pangoWeight(p.weight), p.ink);
        const auto m = ui::symbolMetrics(name, p.size, p.weight);
        // Ends in the handler below, before any PNG is written.
        if (!m) throw std::runtime_error("no metrics for " + std::string(name));
        // The box reaches baselineOffset below the baseline. With a height of 20, an offset of 4
        // and the baseline at 100, it runs from 84 to 104.
        const double symbolTop = baseline - (m->height - m->baselineOffset);
        if (boxes) {
          cairo_set_source_rgba(cr, 0.9, 0.2, 0.2, 0.8);
          cairo_set_line_width(cr, 0.5);
          cairo_rectangle(cr, at, symbolTop, m->width, m->height);
          cairo_stroke(cr);
        }
        // drawSymbol gets no position, so the origin is moved to the box's corner; without the
        // restore the shifts would add up from symbol to symbol.
        cairo_save(cr);
        cairo_translate(cr, at, symbolTop);
        ui::drawSymbol(cr, name, p.size, p.weight, p.ink);
        cairo_restore(cr);
        at += m->width;
        text(cr, "x", at, baseline, p.size, pangoWeight(p.weight), p.ink);
      }
      row += rowHeight;
    }
    // Template images at their own size and larger.
    for (const auto& catalog : catalogs) {
      for (const auto& name : catalog.names()) {
        text(cr, name, 8, row + rowHeight * 0.7, 11, 400, {1, 1, 1, 1});
        for (std::size_t c = 0; c < panels.size(); ++c) {
          const Panel& p = panels[c];
          // As large as the row in the widest column, else at its own size.
          const bool large = p.size * 3.4 >= rowHeight;
          const auto own = catalog.size(name);
          // With rows of 46, a 28 point column (95.2 wide by this measure) draws at 42, while a 13
          // point one (44.2) keeps the image's own width, capped at 42, or 11 when the catalog
          // gives no size.
          const double side = large ? rowHeight - 4 : (own ? std::min(own->width, rowHeight - 4) : 11);
          catalog.drawTemplate(cr, name, columnX[c], row + (rowHeight - side) / 2, side, side, p.ink);
        }
        row += rowHeight;
      }
    }
    cairo_destroy(cr);
    // Cairo keeps errors in the surface and ignores drawing on a failed one, so a surface that
    // could not be created, for instance because it is too large, is also reported here.
    const cairo_status_t written = cairo_surface_write_to_png(surface, output.c_str());
    cairo_surface_destroy(surface);
    if (written != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "ui-symbol-sheet: cannot write %s: %s\n", output.c_str(), cairo_status_to_string(written));
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ui-symbol-sheet: %s\n", e.what());
    return 1;
  }
  return 0;
}
