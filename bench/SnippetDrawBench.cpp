// Building, laying out and drawing the connection card (an `on` glance with an exit and traffic) into a
// 2× RGBA surface, beside a baseline in the same run that draws the same texts and shapes at the same
// places with bare Cairo and Pango calls; and the PNG encoding of the result on its own.
//
// Both keep their fonts across draws, as a host would: the view layer its text system (whose measures
// are then cached), the baseline its Pango context. Prints both medians and their ratio and exits
// non-zero above 1.5×.
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ConnectionSnippet.h"
#include "MedianReporter.h"
#include "UI/Render.h"
#include "UI/TextSystem.h"

namespace {

using namespace wexl;

constexpr fnd::Date kNow{800000000};

ConnectionGlance glance() {
  ConnectionGlance g{.phase = ConnectionGlance::Phase::on, .profile = "Home", .mode = WexlMode::global};
  g.exit = ConnectionGlance::Exit{"Tokyo", "Proxy"};
  g.since = kNow - 3725;
  g.traffic = ConnectionGlance::Traffic{.upBytes = 52000000, .downBytes = 1310000000};
  return g;
}

ui::TextSystem& textSystem() {
  static ui::TextSystem system;
  return system;
}

ui::EnvironmentValues environment() {
  ui::EnvironmentValues env;
  env.now = kNow;
  return env;
}

ui::RenderedImage drawCard() {
  ui::PlacedView root = ui::layout(ConnectionSnippet{glance()}.body(), {ConnectionSnippet::kCardWidth, std::nullopt},
                                   environment(), textSystem());
  return ui::render(root, textSystem());
}

// What the baseline draws: each text with its font, colour and place, and the ground.
struct BareText {
  std::string text;
  ui::ResolvedFont font;
  ui::ColorValue colour;
  double x, y, width;
};
struct BareCard {
  double width, height;
  std::vector<BareText> texts;
  std::vector<ui::Rect> symbols;
};

void collect(const ui::PlacedView& p, BareCard& card) {
  if (p.textRequest) {
    ui::ColorValue c{0, 0, 0, 1};
    if (p.environment->foregroundStyle) {
      if (auto* colour = std::get_if<ui::Color>(&p.environment->foregroundStyle->value())) c = colour->resolved(ui::ColorScheme::light);
    }
    ui::ResolvedFont f = p.textRequest->font;
    card.texts.push_back({p.textRequest->text, f, c, p.frame.x, p.frame.y, p.frame.width});
  }
  if (p.kind == "Symbol") card.symbols.push_back(p.frame);
  for (const auto& c : p.children) collect(c, card);
}

const BareCard& bareCard() {
  static const BareCard card = [] {
    BareCard c;
    ui::PlacedView root = ui::layout(ConnectionSnippet{glance()}.body(), {ConnectionSnippet::kCardWidth, std::nullopt},
                                     environment(), textSystem());
    c.width = root.frame.width;
    c.height = root.frame.height;
    collect(root, c);
    return c;
  }();
  return card;
}

PangoContext* bareContext() {
  static PangoContext* context = [] {
    FcConfig* config = FcConfigCreate();
    for (const auto& f : ui::TextSystem::defaultFontFiles()) {
      FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(f.c_str()));
    }
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    PangoContext* ctx = pango_font_map_create_context(map);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(ctx, o);
    cairo_font_options_destroy(o);
    return ctx;
  }();
  return context;
}

PangoWeight weight(ui::FontWeight w) {
  return w == ui::FontWeight::semibold ? PANGO_WEIGHT_SEMIBOLD : w == ui::FontWeight::bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL;
}

cairo_surface_t* drawBare() {
  const BareCard& card = bareCard();
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(card.width * 2),
                                                  static_cast<int>(card.height * 2));
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, 2, 2);
  // The ground: a rounded rectangle of radius 12.
  const double r = 12, w = card.width, h = card.height;
  cairo_new_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 18 / 255.0, 48 / 255.0, 42 / 255.0);
  cairo_fill(cr);
  for (const BareText& t : card.texts) {
    PangoLayout* layout = pango_layout_new(bareContext());
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, "Inter");
    pango_font_description_set_absolute_size(d, t.font.size * PANGO_SCALE);
    pango_font_description_set_weight(d, weight(t.font.weight));
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(t.font.tracking * PANGO_SCALE)));
    if (t.font.monospacedDigit) pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_text(layout, t.text.c_str(), -1);
    pango_layout_set_width(layout, static_cast<int>(t.width * PANGO_SCALE) + PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    cairo_move_to(cr, t.x, t.y);
    cairo_set_source_rgba(cr, t.colour.r, t.colour.g, t.colour.b, t.colour.a);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }
  for (const ui::Rect& f : card.symbols) {
    cairo_rectangle(cr, f.x + 0.5, f.y + 0.5, f.width - 1, f.height - 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

void BM_SnippetCard(benchmark::State& state) {
  for (auto _ : state) {
    ui::RenderedImage image = drawCard();
    benchmark::DoNotOptimize(image.width());
  }
}

// The share of layout alone, for reading the figures.
void BM_SnippetLayoutOnly(benchmark::State& state) {
  for (auto _ : state) {
    ui::PlacedView root = ui::layout(ConnectionSnippet{glance()}.body(), {ConnectionSnippet::kCardWidth, std::nullopt},
                                     environment(), textSystem());
    benchmark::DoNotOptimize(root.frame);
  }
}

void BM_BareCairoPango(benchmark::State& state) {
  for (auto _ : state) {
    cairo_surface_t* s = drawBare();
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    cairo_surface_destroy(s);
  }
}

void BM_PNGEncoding(benchmark::State& state) {
  ui::RenderedImage image = drawCard();
  for (auto _ : state) {
    std::vector<std::uint8_t> png = image.png();
    benchmark::DoNotOptimize(png.data());
  }
}

constexpr int kRepetitions = 9;
BENCHMARK(BM_SnippetCard)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnippetLayoutOnly)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCairoPango)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PNGEncoding)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // The layout, drawn once, fixes what the baseline draws; both start warm.
  drawCard();
  cairo_surface_destroy(drawBare());
  wexl::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto m = reporter.medians;
  if (!m.count("BM_SnippetCard") || !m.count("BM_BareCairoPango")) return 0;  // a filter left one out
  const double ratio = m["BM_SnippetCard"] / m["BM_BareCairoPango"];
  std::printf("\nmedian card built, laid out and drawn at 2x  %8.1f us  bare Cairo and Pango %8.1f us  %.2fx (target <= 1.5)\n",
              m["BM_SnippetCard"], m["BM_BareCairoPango"], ratio);
  if (m.count("BM_PNGEncoding")) std::printf("median PNG encoding of the card  %8.1f us\n", m["BM_PNGEncoding"]);
  return ratio <= 1.5 ? 0 : 1;
}
