// Draws the connection widget of every case in both families, light and dark, in full colour, accented
// and vibrant, at a regular text size (and dark in full colour at an accessibility size), into a folder, for a
// person to look at. One PNG per picture, named case-family-appearance-mode[-size].png, and for each
// case a sheet of all its pictures (sheet-case.png: a row per appearance and mode, small then medium);
// the connected case also redacted for privacy (-privacy.png) and while a click's intent runs
// (-pending.png). Then the proxy group widget of every group case, large, in the same appearances and modes
// (group-case-large-appearance-mode[-size].png, at an accessibility size too in every appearance and mode
// for the Rule and Global cases of twelve members, and dark in full colour for the others), with a sheet
// per case (sheet-group-case.png: regular then accessibility size).
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "UI/Render.h"
#include "UI/TextSystem.h"
#include "GroupCases.h"
#include "WidgetCanvas.h"
#include "WidgetCases.h"

namespace {

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: widget-gallery FOLDER\n"
               "Draws every connection widget case, small and medium, and every proxy group widget case,\n"
               "large, light and dark, full colour, accented and vibrant, into FOLDER (created when missing)\n"
               "as PNG at 2x.\n"
               "Exit status: 0 drawn, 1 a picture could not be written, 2 usage error.\n");
}

// Reads PNG bytes back into a Cairo surface, for the sheet.
cairo_surface_t* surfaceOf(const std::vector<std::uint8_t>& png) {
  struct Reader {
    const std::vector<std::uint8_t>* bytes;
    size_t at = 0;
  } reader{&png};
  return cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(r->bytes->data() + r->at, length, data);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
}

// Pictures laid out in rows, 16 device pixels apart, on grey.
void writeSheet(const std::vector<std::vector<std::vector<std::uint8_t>>>& rows, const std::filesystem::path& path) {
  const int gap = 16;
  std::vector<std::vector<cairo_surface_t*>> surfaces;
  int width = 0, height = gap;
  for (const auto& row : rows) {
    surfaces.emplace_back();
    int w = gap, h = 0;
    for (const auto& png : row) {
      cairo_surface_t* s = surfaceOf(png);
      surfaces.back().push_back(s);
      w += cairo_image_surface_get_width(s) + gap;
      h = std::max(h, cairo_image_surface_get_height(s));
    }
    width = std::max(width, w);
    height += h + gap;
  }
  cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(sheet);
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  cairo_paint(cr);
  int y = gap;
  for (auto& row : surfaces) {
    int x = gap, h = 0;
    for (cairo_surface_t* s : row) {
      cairo_set_source_surface(cr, s, x, y);
      cairo_paint(cr);
      x += cairo_image_surface_get_width(s) + gap;
      h = std::max(h, cairo_image_surface_get_height(s));
      cairo_surface_destroy(s);
    }
    y += h + gap;
  }
  cairo_destroy(cr);
  cairo_status_t status = cairo_surface_write_to_png(sheet, path.c_str());
  cairo_surface_destroy(sheet);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    usage(stderr);
    return 2;
  }
  try {
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    ui::TextSystem text;
    struct Mode {
      const char* name;
      ui::WidgetRenderingMode mode;
    };
    const Mode modes[] = {{"full", ui::WidgetRenderingMode::fullColor},
                          {"accented", ui::WidgetRenderingMode::accented},
                          {"vibrant", ui::WidgetRenderingMode::vibrant}};
    std::vector<wexl::testing::WidgetCase> cases = wexl::testing::widgetCases();
    for (auto& c : wexl::testing::scriptWidgetCases()) cases.push_back(std::move(c));
    for (const auto& c : cases) {
      std::vector<std::vector<std::vector<std::uint8_t>>> sheet(6);
      for (const auto& family : wexl::testing::connectionFamilies()) {
        for (auto scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
          for (const Mode& m : modes) {
            for (auto size : {ui::DynamicTypeSize::large, ui::DynamicTypeSize::accessibility3}) {
              bool large = size != ui::DynamicTypeSize::large;
              if (large && (scheme != ui::ColorScheme::dark || m.mode != ui::WidgetRenderingMode::fullColor)) continue;
              ui::EnvironmentValues env = wexl::testing::widgetEnvironment(family, wexl::testing::kWidgetNow);
              env.colorScheme = scheme;
              env.widgetRenderingMode = m.mode;
              env.dynamicTypeSize = size;
              ui::PlacedView root = wexl::testing::layoutWidget(c.glance, family, env, text);
              ui::RenderOptions o;
              // The desktop behind the widget.
              o.background = scheme == ui::ColorScheme::dark ? ui::ColorValue{0.16, 0.17, 0.2, 1}
                                                             : ui::ColorValue{0.86, 0.88, 0.9, 1};
              std::string name = c.name + "-" + family.shortName +
                                 (scheme == ui::ColorScheme::dark ? "-dark" : "-light") + "-" + m.name +
                                 (large ? "-accessibility3" : "") + ".png";
              ui::RenderedImage image = ui::render(root, text, o);
              image.writePNG(dir / name);
              if (!large) {
                size_t row = (scheme == ui::ColorScheme::dark ? 3 : 0) + static_cast<size_t>(&m - modes);
                sheet[row].push_back(image.png());
              }
            }
          }
        }
      }
      writeSheet(sheet, dir / ("sheet-" + c.name + ".png"));
      if (c.name != "on-tokyo-global") continue;
      // Shown privately (the privacy-sensitive words become placeholders) and while a click's intent runs.
      for (const auto& family : wexl::testing::connectionFamilies()) {
        for (bool pending : {false, true}) {
          ui::EnvironmentValues env = wexl::testing::widgetEnvironment(family, wexl::testing::kWidgetNow);
          env.colorScheme = ui::ColorScheme::dark;
          if (!pending) env.redactionReasons.privacy = true;
          ui::PlacedView root = wexl::testing::layoutWidget(c.glance, family, env, text);
          ui::RenderOptions o;
          o.background = ui::ColorValue{0.16, 0.17, 0.2, 1};
          o.actionPending = pending;
          ui::render(root, text, o)
              .writePNG(dir / (c.name + "-" + family.shortName + (pending ? "-pending.png" : "-privacy.png")));
        }
      }
    }
    // The proxy group widget.
    const wexl::testing::WidgetFamily& large = wexl::testing::largeFamily();
    std::vector<wexl::testing::GroupCase> groupCases = wexl::testing::groupCases();
    for (auto& c : wexl::testing::scriptGroupCases()) groupCases.push_back(std::move(c));
    for (const auto& c : groupCases) {
      const bool everySize = c.name == "rule-twelve" || c.name == "global-twelve";
      std::vector<std::vector<std::vector<std::uint8_t>>> sheet(2);
      for (auto size : {ui::DynamicTypeSize::large, ui::DynamicTypeSize::accessibility3}) {
        for (auto scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
          for (const Mode& m : modes) {
            const bool accessible = size != ui::DynamicTypeSize::large;
            if (accessible && !everySize &&
                (scheme != ui::ColorScheme::dark || m.mode != ui::WidgetRenderingMode::fullColor)) {
              continue;
            }
            ui::EnvironmentValues env = wexl::testing::widgetEnvironment(large, wexl::testing::kWidgetNow);
            env.colorScheme = scheme;
            env.widgetRenderingMode = m.mode;
            env.dynamicTypeSize = size;
            ui::PlacedView root =
                ui::layout(wexl::testing::framedGroupWidget(c.entry()), {large.width, large.height}, env, text);
            ui::RenderOptions o;
            o.background = scheme == ui::ColorScheme::dark ? ui::ColorValue{0.16, 0.17, 0.2, 1}
                                                           : ui::ColorValue{0.86, 0.88, 0.9, 1};
            ui::RenderedImage image = ui::render(root, text, o);
            image.writePNG(dir / ("group-" + c.name + "-large" + (scheme == ui::ColorScheme::dark ? "-dark" : "-light") +
                                  "-" + m.name + (accessible ? "-accessibility3" : "") + ".png"));
            sheet[accessible ? 1 : 0].push_back(image.png());
          }
        }
      }
      writeSheet(sheet, dir / ("sheet-group-" + c.name + ".png"));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "widget-gallery: %s\n", e.what());
    return 1;
  }
  return 0;
}
