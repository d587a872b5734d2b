// Widgets as the host renders them, one case a row of `kCases` (kind, family, what the app group holds):
// the provider's timeline request (which reads the shared state), the widget built around the entry,
// laid out, drawn at 2× into an RGBA surface with the container's margin, background and corner, and
// encoded as PNG. Beside each, in the same run, a baseline that draws the same texts, shapes and symbols
// at the same places with bare Cairo and Pango calls (taken once from the real widget's layout, outside
// the timing) and encodes the same PNG.
//
// Then, per case, the peak resident memory of a real `widget-host render … --png` process beside this
// program re-run in its bare mode, which draws the baseline from a scene file with Cairo and Pango alone.
//
// Prints the medians, the drawing ratio (target ≤ 1.5), the full path (target ≤ 20 ms) and the host's
// peak memory (target ≤ 30 MB) of every case, and exits non-zero when a target is missed.
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <Foundation/Clock.h>
#include <Foundation/UserDefaults.h>

#include "MedianReporter.h"
#include "PeakMemory.h"
#include "Shared/TunnelStatus.h"
#include "UI/Render.h"
#include "UI/TextSystem.h"
#include "ViewNode.h"
#include "WexlIntents/ConnectionGlance.h"
#include "WexlIntents/GroupsGlance.h"
#include "WexlIntents/WexlSystem.h"
#include "WexlWidgets/WexlWidgets.h"
#include "WidgetHost.h"

namespace {

using namespace wexl;

// A tunnel connected for an hour, with its session and traffic: the published glance and the live
// status record.
struct Connected {
  double began = 0;
  void publish() {
    began = fnd::Clock::system().now().timeIntervalSinceReferenceDate - 3725;
    ConnectionGlance{.phase = ConnectionGlance::Phase::on,
                     .profile = "Home",
                     .mode = WexlMode::global,
                     .exit = ConnectionGlance::Exit{"Tokyo", "Proxy"}}
        .publish(*fnd::UserDefaults::suite(WexlSystem::appGroupID));
    refresh();
  }
  // Dates the status record now, as the running tunnel keeps doing: a record is live for two minutes.
  void refresh() const {
    const double now = fnd::Clock::system().now().timeIntervalSinceReferenceDate;
    std::ofstream(TunnelStatus::shared()->url().path())
        << R"({"session":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","began":)" << std::to_string(began)
        << R"(},"revision":42,"phase":"running","since":)" << std::to_string(began) << R"(,"at":)"
        << std::to_string(now) << R"(,"traffic":{"up":52000000,"down":1310000000}})";
  }
  // Whether the widget reads the shared state as connected.
  static bool holds() {
    return ConnectionGlance::current(fnd::UserDefaults::suite(WexlSystem::appGroupID), TunnelStatus::shared(),
                                     fnd::Clock::system())
               .phase == ConnectionGlance::Phase::on;
  }
};

// What the app group holds for a case: written before the case is measured, dated again before each
// benchmark, and checked to read as meant.
struct Fixture {
  const char* name;
  void (*write)();
  void (*refresh)();
  bool (*holds)();
};

Connected& connected() {
  static Connected c;
  return c;
}

constexpr Fixture kConnected{"connected", [] { connected().publish(); }, [] { connected().refresh(); },
                             &Connected::holds};

// Connected as above, with the groups of the profile published: a group of twelve proxies, the third
// picked, which the group widget shows when it is not configured (the glance's featured group).
void publishGroups() {
  std::vector<GroupsGlance::Member> members;
  for (const char* name : {"Tokyo", "Hong Kong", "Singapore", "Los Angeles", "Frankfurt", "London", "Paris",
                           "Amsterdam", "Seoul", "Sydney", "Toronto", "Direct"}) {
    members.push_back({name, name});
  }
  const GroupsGlance::Group proxy{.name = "Proxy", .picked = "Singapore", .members = std::move(members)};
  GroupsGlance({proxy}, std::string("Proxy")).publish(*fnd::UserDefaults::suite(WexlSystem::appGroupID));
}

bool holdsGroups() {
  const std::optional<GroupsGlance> groups =
      GroupsGlance::published(*fnd::UserDefaults::suite(WexlSystem::appGroupID));
  return Connected::holds() && groups && groups->groups.size() == 1;
}

constexpr Fixture kConnectedWithGroups{"connected-groups",
                                       [] {
                                         connected().publish();
                                         publishGroups();
                                       },
                                       [] { connected().refresh(); }, &holdsGroups};

// One widget to measure: its kind, its family (as the host's --family says it) and its shared state.
struct Case {
  const char* kind;
  wk::WidgetFamily family;
  const char* familyName;
  const Fixture* fixture;
  std::string name() const {
    std::string k = kind;
    return k.substr(k.rfind('.') + 1) + "-" + familyName + "-" + fixture->name;
  }
};

// Every case meets the same targets.
const Case kCases[] = {
    {"co.vek.wexl.widget.connection", wk::WidgetFamily::systemMedium, "medium", &kConnected},
    {"co.vek.wexl.widget.group", wk::WidgetFamily::systemLarge, "large", &kConnectedWithGroups},
};

// A fresh app group container for the run.
struct SharedState {
  std::string root;

  SharedState() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wexl-widget-bench.XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("APP_GROUP_CONTAINERS", root.c_str(), 1);
  }
  ~SharedState() { std::filesystem::remove_all(root); }
};

SharedState& sharedState() {
  static SharedState s;
  return s;
}

// The host's pieces for one case, kept across renders as a host keeps them: the widget, its metrics and
// text system.
struct Host {
  wk::WidgetConfiguration widget;
  wk::WidgetMetrics metrics;
  wk::host::RenderSettings settings;
  ui::TextSystem& text;
  Host(const Case& c, ui::TextSystem& t) : widget(*WexlWidgets::bundle().widget(c.kind)), text(t) {
    settings.family = c.family;
  }

  wk::host::Answer askTimeline() const { return wk::host::ask(widget, settings, nullptr, metrics); }
  wk::host::DrawnWidget build(const wk::host::Answer& answer) const {
    return wk::host::draw(widget, answer, settings, metrics, text);
  }
  ui::RenderedImage paint(const wk::host::DrawnWidget& drawn) const {
    return ui::render(drawn.root, text, drawn.renderOptions);
  }
};

ui::TextSystem& textSystem() {
  static ui::TextSystem text;
  return text;
}

// What the baseline draws, in points: the background under the corner, then shapes, texts and symbols
// in the order the widget draws them.
struct Scene {
  double width = 0, height = 0, scale = 2;
  std::vector<ui::Path::Element> corner;
  ui::ColorValue background{0.98, 0.98, 0.98, 1};
  struct Item {
    char kind;  // 'T' text, 'F' filled path, 'S' stroked path, 'Y' symbol
    ui::ColorValue colour{0, 0, 0, 1};
    ui::Rect frame;
    std::vector<ui::Path::Element> path;
    double lineWidth = 1;
    double size = 0, tracking = 0;
    int weight = 400;
    bool tabular = false;
    std::string text;
  };
  std::vector<Item> items;
  std::vector<std::string> fontFiles;
};

std::optional<ui::ColorValue> colourOf(const std::optional<ui::ShapeStyle>& style) {
  if (!style) return std::nullopt;
  if (auto* c = std::get_if<ui::Color>(&style->value())) return c->resolved(ui::ColorScheme::light);
  return std::nullopt;
}

int weightOf(ui::FontWeight w) {
  switch (w) {
    case ui::FontWeight::semibold: return PANGO_WEIGHT_SEMIBOLD;
    case ui::FontWeight::bold: return PANGO_WEIGHT_BOLD;
    case ui::FontWeight::medium: return PANGO_WEIGHT_MEDIUM;
    default: return PANGO_WEIGHT_NORMAL;
  }
}

Scene::Item item(char kind, ui::ColorValue colour, ui::Rect frame) {
  Scene::Item i;
  i.kind = kind;
  i.colour = colour;
  i.frame = frame;
  return i;
}

void collect(const ui::PlacedView& p, Scene& scene) {
  if (p.role == ui::PlacedView::Role::mask) return;
  const ui::ColorValue foreground = colourOf(p.environment->foregroundStyle).value_or(ui::ColorValue{0, 0, 0, 1});
  if (p.textRequest) {
    Scene::Item t = item('T', foreground, p.frame);
    t.size = p.textRequest->font.size;
    t.tracking = p.textRequest->font.tracking;
    t.weight = weightOf(p.textRequest->font.weight);
    t.tabular = p.textRequest->font.monospacedDigit;
    t.text = p.textRequest->text;
    scene.items.push_back(std::move(t));
  } else if (p.kind == "Symbol" || p.kind == "Image") {
    scene.items.push_back(item('Y', foreground, p.frame));
  } else if (auto* s = p.node ? p.node->as<ui::detail::ShapeNode>() : nullptr) {
    const bool fill = s->paint == ui::detail::ShapeNode::Paint::fill;
    const double inset = s->paint == ui::detail::ShapeNode::Paint::strokeBorder ? s->stroke.lineWidth / 2 : 0;
    Scene::Item shape = item(fill ? 'F' : 'S', colourOf(s->style).value_or(foreground), p.frame);
    shape.path = s->shape.path(p.frame, inset).elements();
    shape.lineWidth = s->stroke.lineWidth;
    scene.items.push_back(std::move(shape));
  }
  for (const ui::PlacedView& c : p.children) collect(c, scene);
}

Scene sceneOf(const wk::host::DrawnWidget& drawn) {
  Scene scene;
  scene.width = drawn.root.frame.width;
  scene.height = drawn.root.frame.height;
  scene.scale = drawn.renderOptions.scale;
  scene.corner = drawn.renderOptions.clip->path(drawn.root.frame).elements();
  collect(drawn.root, scene);
  for (const auto& f : ui::TextSystem::defaultFontFiles()) scene.fontFiles.push_back(f);
  return scene;
}

// The scene as lines of text for the bare process: one item a line, its text last.
void writeScene(const Scene& s, const std::string& file) {
  std::ofstream out(file);
  out.precision(17);
  auto path = [&](const std::vector<ui::Path::Element>& elements) {
    out << elements.size();
    for (const auto& e : elements) {
      out << ' ' << static_cast<int>(e.kind) << ' ' << e.p.x << ' ' << e.p.y << ' ' << e.c1.x << ' ' << e.c1.y << ' '
          << e.c2.x << ' ' << e.c2.y << ' ' << e.centre.x << ' ' << e.centre.y << ' ' << e.radius << ' '
          << e.startAngle << ' ' << e.endAngle << ' ' << e.clockwise;
    }
  };
  out << s.width << ' ' << s.height << ' ' << s.scale << ' ' << s.background.r << ' ' << s.background.g << ' '
      << s.background.b << ' ' << s.background.a << ' ';
  path(s.corner);
  out << '\n' << s.fontFiles.size() << '\n';
  for (const auto& f : s.fontFiles) out << f << '\n';
  for (const auto& i : s.items) {
    out << i.kind << ' ' << i.colour.r << ' ' << i.colour.g << ' ' << i.colour.b << ' ' << i.colour.a << ' '
        << i.frame.x << ' ' << i.frame.y << ' ' << i.frame.width << ' ' << i.frame.height << ' ' << i.lineWidth << ' '
        << i.size << ' ' << i.tracking << ' ' << i.weight << ' ' << i.tabular << ' ';
    path(i.path);
    out << ' ' << i.text << '\n';
  }
}

std::vector<ui::Path::Element> readPath(std::istream& in) {
  std::size_t n = 0;
  in >> n;
  std::vector<ui::Path::Element> elements(n);
  for (auto& e : elements) {
    int kind = 0;
    in >> kind >> e.p.x >> e.p.y >> e.c1.x >> e.c1.y >> e.c2.x >> e.c2.y >> e.centre.x >> e.centre.y >> e.radius >>
        e.startAngle >> e.endAngle >> e.clockwise;
    e.kind = static_cast<ui::Path::Element::Kind>(kind);
  }
  return elements;
}

std::optional<Scene> readScene(const std::string& file) {
  std::ifstream in(file);
  Scene s;
  in >> s.width >> s.height >> s.scale >> s.background.r >> s.background.g >> s.background.b >> s.background.a;
  s.corner = readPath(in);
  std::size_t fonts = 0;
  in >> fonts;
  in.ignore(1);
  for (std::size_t i = 0; i < fonts; ++i) {
    std::string f;
    std::getline(in, f);
    s.fontFiles.push_back(f);
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream l(line);
    Scene::Item i;
    l >> i.kind >> i.colour.r >> i.colour.g >> i.colour.b >> i.colour.a >> i.frame.x >> i.frame.y >> i.frame.width >>
        i.frame.height >> i.lineWidth >> i.size >> i.tracking >> i.weight >> i.tabular;
    i.path = readPath(l);
    l.ignore(1);
    std::getline(l, i.text);
    if (!l && !l.eof()) return std::nullopt;
    s.items.push_back(std::move(i));
  }
  if (!in.eof()) return std::nullopt;
  return s;
}

// The baseline's drawing: bare Cairo and Pango, a Pango context kept across draws.
class BareDrawer {
 public:
  explicit BareDrawer(Scene scene) : scene_(std::move(scene)) {
    FcConfig* config = FcConfigCreate();
    for (const auto& f : scene_.fontFiles) FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(f.c_str()));
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    FcConfigDestroy(config);
    context_ = pango_font_map_create_context(map);
    g_object_unref(map);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context_, o);
    cairo_font_options_destroy(o);
  }
  ~BareDrawer() { g_object_unref(context_); }
  BareDrawer(const BareDrawer&) = delete;
  BareDrawer& operator=(const BareDrawer&) = delete;

  cairo_surface_t* draw() const {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(scene_.width * scene_.scale)),
                                                    static_cast<int>(std::ceil(scene_.height * scene_.scale)));
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, scene_.scale, scene_.scale);
    trace(cr, scene_.corner);
    cairo_clip(cr);
    setColour(cr, scene_.background);
    cairo_paint(cr);
    for (const Scene::Item& i : scene_.items) {
      setColour(cr, i.colour);
      switch (i.kind) {
        case 'F':
          trace(cr, i.path);
          cairo_fill(cr);
          break;
        case 'S':
          trace(cr, i.path);
          cairo_set_line_width(cr, i.lineWidth);
          cairo_stroke(cr);
          break;
        case 'Y':
          // A symbol's stand-in: its frame stroked, then a circle inside it.
          cairo_rectangle(cr, i.frame.x + 0.5, i.frame.y + 0.5, i.frame.width - 1, i.frame.height - 1);
          cairo_new_sub_path(cr);
          cairo_arc(cr, i.frame.x + i.frame.width / 2, i.frame.y + i.frame.height / 2,
                    std::min(i.frame.width, i.frame.height) / 3, 0, 2 * M_PI);
          cairo_set_line_width(cr, 1.5);
          cairo_stroke(cr);
          break;
        case 'T': drawText(cr, i); break;
        default: break;
      }
    }
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
  }

 private:
  static void setColour(cairo_t* cr, const ui::ColorValue& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

  static void trace(cairo_t* cr, const std::vector<ui::Path::Element>& elements) {
    cairo_new_path(cr);
    for (const auto& e : elements) {
      using K = ui::Path::Element::Kind;
      switch (e.kind) {
        case K::move: cairo_move_to(cr, e.p.x, e.p.y); break;
        case K::line: cairo_line_to(cr, e.p.x, e.p.y); break;
        case K::curve: cairo_curve_to(cr, e.c1.x, e.c1.y, e.c2.x, e.c2.y, e.p.x, e.p.y); break;
        case K::arc:
          (e.clockwise ? cairo_arc : cairo_arc_negative)(cr, e.centre.x, e.centre.y, e.radius, e.startAngle, e.endAngle);
          break;
        case K::close: cairo_close_path(cr); break;
      }
    }
  }

  void drawText(cairo_t* cr, const Scene::Item& t) const {
    PangoLayout* layout = pango_layout_new(context_);
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, "Inter");
    pango_font_description_set_absolute_size(d, t.size * PANGO_SCALE);
    pango_font_description_set_weight(d, static_cast<PangoWeight>(t.weight));
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(t.tracking * PANGO_SCALE)));
    if (t.tabular) pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_text(layout, t.text.c_str(), -1);
    pango_layout_set_width(layout, static_cast<int>((t.frame.width + 2) * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    cairo_move_to(cr, t.frame.x, t.frame.y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }

  Scene scene_;
  PangoContext* context_ = nullptr;
};

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<unsigned char>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

std::vector<unsigned char> pngOf(cairo_surface_t* s) {
  std::vector<unsigned char> out;
  cairo_surface_write_to_png_stream(s, appendBytes, &out);
  return out;
}

// Everything measured for one case: the host's pieces and the baseline drawn from the widget's layout.
struct Measured {
  const Case& c;
  Host host;
  std::unique_ptr<BareDrawer> bare;
  explicit Measured(const Case& cs) : c(cs), host(cs, textSystem()) {}
  void prepare() {
    c.fixture->write();
    bare = std::make_unique<BareDrawer>(sceneOf(host.build(host.askTimeline())));
  }
};

void BM_WidgetFullPath(benchmark::State& state, Measured* m) {
  m->c.fixture->refresh();
  for (auto _ : state) {
    const wk::host::Answer answer = m->host.askTimeline();
    const wk::host::DrawnWidget drawn = m->host.build(answer);
    std::vector<std::uint8_t> png = m->host.paint(drawn).png();
    benchmark::DoNotOptimize(png.data());
  }
}

// The drawing alone: the widget built around an answer already had, laid out and drawn at 2×.
void BM_WidgetDraw(benchmark::State& state, Measured* m) {
  m->c.fixture->refresh();
  const wk::host::Answer answer = m->host.askTimeline();
  for (auto _ : state) {
    ui::RenderedImage image = m->host.paint(m->host.build(answer));
    benchmark::DoNotOptimize(image.width());
  }
}

// The share of building and layout alone, for reading the figures.
void BM_WidgetLayoutOnly(benchmark::State& state, Measured* m) {
  m->c.fixture->refresh();
  const wk::host::Answer answer = m->host.askTimeline();
  for (auto _ : state) {
    wk::host::DrawnWidget drawn = m->host.build(answer);
    benchmark::DoNotOptimize(drawn.root.frame);
  }
}

// The share of the timeline request, for reading the figures.
void BM_TimelineRequest(benchmark::State& state, Measured* m) {
  m->c.fixture->refresh();
  for (auto _ : state) {
    wk::host::Answer answer = m->host.askTimeline();
    benchmark::DoNotOptimize(answer.timeline.entries.data());
  }
}

void BM_BareDraw(benchmark::State& state, Measured* m) {
  for (auto _ : state) {
    cairo_surface_t* s = m->bare->draw();
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    cairo_surface_destroy(s);
  }
}

void BM_BareDrawPNG(benchmark::State& state, Measured* m) {
  for (auto _ : state) {
    cairo_surface_t* s = m->bare->draw();
    std::vector<unsigned char> png = pngOf(s);
    benchmark::DoNotOptimize(png.data());
    cairo_surface_destroy(s);
  }
}

constexpr int kRepetitions = 9;

// The benchmarks of one case, named "<benchmark>/<case>", in the order their figures pair up.
void registerCase(Measured* m) {
  const std::string name = m->c.name();
  using Fn = void (*)(benchmark::State&, Measured*);
  for (auto [label, fn] : std::initializer_list<std::pair<const char*, Fn>>{
           {"BM_WidgetFullPath", BM_WidgetFullPath},
           {"BM_BareDrawPNG", BM_BareDrawPNG},
           {"BM_WidgetDraw", BM_WidgetDraw},
           {"BM_BareDraw", BM_BareDraw},
           {"BM_WidgetLayoutOnly", BM_WidgetLayoutOnly},
           {"BM_TimelineRequest", BM_TimelineRequest},
       }) {
    benchmark::RegisterBenchmark((std::string(label) + "/" + name).c_str(), fn, m)
        ->Repetitions(kRepetitions)
        ->Unit(benchmark::kMicrosecond);
  }
}

// The baseline process: draws the scene once and writes the PNG, touching nothing but Cairo and Pango.
int bareMode(const std::string& sceneFile, const std::string& pngFile) {
  std::optional<Scene> scene = readScene(sceneFile);
  if (!scene) {
    std::fprintf(stderr, "WidgetDrawBench: cannot read the scene %s\n", sceneFile.c_str());
    return 1;
  }
  BareDrawer drawer(std::move(*scene));
  cairo_surface_t* s = drawer.draw();
  const cairo_status_t status = cairo_surface_write_to_png(s, pngFile.c_str());
  cairo_surface_destroy(s);
  return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}

std::string selfPath() {
  std::error_code e;
  return std::filesystem::read_symlink("/proc/self/exe", e).string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--bare-draw") == 0) return bareMode(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  const SharedState& state = sharedState();
  std::vector<std::unique_ptr<Measured>> cases;
  for (const Case& c : kCases) {
    auto m = std::make_unique<Measured>(c);
    m->prepare();
    if (!c.fixture->holds()) {
      std::fprintf(stderr, "WidgetDrawBench: the shared state does not read as %s\n", c.fixture->name);
      return 1;
    }
    // Both start warm: the widget drawn once, and the baseline.
    m->host.paint(m->host.build(m->host.askTimeline())).png();
    cairo_surface_destroy(m->bare->draw());
    registerCase(m.get());
    cases.push_back(std::move(m));
  }

  wexl::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& medians = reporter.medians;
  bool met = true;
  ::setenv("WIDGET_PLUGIN", WEXL_WIDGETS_PLUGIN, 1);
  for (const auto& m : cases) {
    const std::string name = m->c.name();
    const auto median = [&](const char* label) -> std::optional<double> {
      const auto it = medians.find(std::string(label) + "/" + name);
      return it == medians.end() ? std::nullopt : std::optional<double>(it->second);
    };
    std::printf("\n%s\n", name.c_str());
    if (auto full = median("BM_WidgetFullPath"), bare = median("BM_BareDrawPNG"); full && bare) {
      std::printf("median full path (timeline request, build, layout, draw at 2x, PNG)  %8.2f ms  bare Cairo and Pango + PNG %8.2f ms  %.2fx (target <= 20 ms)\n",
                  *full / 1000, *bare / 1000, *full / *bare);
      met = met && *full / 1000 <= 20;
    }
    if (auto draw = median("BM_WidgetDraw"), bare = median("BM_BareDraw"); draw && bare) {
      const double ratio = *draw / *bare;
      std::printf("median drawing (build, layout, draw at 2x)  %8.1f us  bare Cairo and Pango %8.1f us  %.2fx (target <= 1.5)\n",
                  *draw, *bare, ratio);
      met = met && ratio <= 1.5;
    }
    if (auto layout = median("BM_WidgetLayoutOnly")) std::printf("median build and layout alone  %8.1f us\n", *layout);
    if (auto request = median("BM_TimelineRequest")) std::printf("median timeline request  %8.1f us\n", *request);

    // Peak memory: the real host on the case's shared state beside the bare drawing in a process of its own.
    const std::string scene = state.root + "/scene-" + name + ".txt";
    m->c.fixture->write();
    writeScene(sceneOf(m->host.build(m->host.askTimeline())), scene);
    m->c.fixture->refresh();
    const std::optional<double> hostMB = wexl::bench::peakMemory({WIDGET_HOST_PROGRAM, "render", m->c.kind, "--family",
                                                     m->c.familyName, "--png", state.root + "/host-" + name + ".png"});
    const std::optional<double> bareMB =
        wexl::bench::peakMemory({selfPath(), "--bare-draw", scene, state.root + "/bare-" + name + ".png"});
    if (!hostMB || !bareMB) return 1;
    std::printf("peak resident memory of widget-host render --png  %6.1f MB  bare Cairo and Pango process %6.1f MB  %.2fx (target <= 30 MB)\n",
                *hostMB, *bareMB, *hostMB / *bareMB);
    met = met && *hostMB <= 30;
  }
  return met ? 0 : 1;
}
