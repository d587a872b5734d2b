// The system symbols as paths on a 24-unit grid, and how they are sized, weighted and drawn.
#include "UI/Symbols.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace ui {
namespace {

constexpr double kGrid = 24;          // units per em
constexpr double kCapHeight = 0.727;  // Inter's cap height, in em
constexpr double kBearing = 1;        // side bearing, in units

// Inter's vertical stem at each weight, in em (measured on the "l" of the installed fonts, 100…900).
constexpr std::array<double, 9> kStem = {0.022, 0.043, 0.064, 0.083, 0.107, 0.129, 0.152, 0.174, 0.196};

double strokeUnits(SymbolWeight w) {
  return kStem.at(static_cast<std::size_t>(w)) * kGrid;
}

// The stroke the drawings are designed at: the regular weight's.
const double kDesignStroke = strokeUnits(SymbolWeight::regular);

constexpr double kPi = std::numbers::pi;
double degrees(double d) {
  return d * kPi / 180;
}

struct Point {
  double x, y;
};

struct Bounds {
  double left = std::numeric_limits<double>::infinity(), top = left;
  double right = -left, bottom = -left;
  void add(Point p) {
    left = std::min(left, p.x), right = std::max(right, p.x);
    top = std::min(top, p.y), bottom = std::max(bottom, p.y);
  }
  void unite(const Bounds& b) {
    if (b.empty()) return;
    add(Point{b.left, b.top});
    add(Point{b.right, b.bottom});
  }
  bool empty() const { return left > right; }
  Bounds outset(double d) const { return empty() ? *this : Bounds{left - d, top - d, right + d, bottom + d}; }
};

// One piece of a path. Arcs run the way cairo_arc runs them: from a0 to a1 with the angle growing,
// clockwise on the screen (y grows downward); a0 is on the pen's way, so an arc that starts a subpath
// begins there.
struct Segment {
  enum Kind { move, line, curve, arc, ellipse, close } kind;
  std::array<double, 6> v{};
};

// A part of a drawing: a path stroked in the symbol's colour, filled (with its corners rounded by a
// stroke of `round` × the stroke width) or stroked as a cut-out through what is drawn before it. Detail
// that would close up under a heavy stroke is drawn only up to weight `upTo`, or as `inner` lines, whose
// stroke grows more slowly than the outline's above the regular weight (as a heavy font's crossbars do).
struct Element {
  enum Kind { stroke, fill, cut } kind;
  std::vector<Segment> path;
  double round = 0;
  SymbolWeight upTo = SymbolWeight::black;
  bool inner = false;
};

struct Shape {
  std::string_view name;
  std::vector<Element> elements;
};

// Path building in grid units.
Segment M(double x, double y) {
  return {Segment::move, {x, y}};
}
Segment L(double x, double y) {
  return {Segment::line, {x, y}};
}
Segment C(double x1, double y1, double x2, double y2, double x3, double y3) {
  return {Segment::curve, {x1, y1, x2, y2, x3, y3}};
}
Segment A(double cx, double cy, double r, double a0, double a1) {
  return {Segment::arc, {cx, cy, r, a0, a1}};
}
Segment E(double cx, double cy, double rx, double ry) {
  return {Segment::ellipse, {cx, cy, rx, ry}};
}
Segment Z() {
  return {Segment::close, {}};
}

Element stroke(std::vector<Segment> path) {
  return {Element::stroke, std::move(path)};
}
Element fill(std::vector<Segment> path, double round = 0) {
  return {Element::fill, std::move(path), round};
}
Element cut(std::vector<Segment> path) {
  return {Element::cut, std::move(path)};
}
Element upTo(SymbolWeight weight, Element e) {
  e.upTo = weight;
  return e;
}
Element inner(Element e) {
  e.inner = true;
  return e;
}

// The arrow of the circled symbols: up and to the right, inside a circle of radius 10 about (12, 12).
std::vector<Segment> circledArrow() {
  return {M(8, 16), L(16, 8), M(9.5, 8), L(16, 8), L(16, 14.5)};
}

// Each drawing at the regular weight. Arrows and the check mark are about the cap height high, round
// symbols 22 units (0.92 em); everything is centred on the grid's middle line, y = 12.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> table = [] {
    const double gap = degrees(40);  // half the opening of the power ring
    std::vector<Shape> t;
    t.push_back(
        {"power", {stroke({M(12, 2), L(12, 11.5)}), stroke({A(12, 13, 9, -kPi / 2 + gap, 3 * kPi / 2 - gap)})}});
    const double lat = 5.4, half = std::sqrt(10.0 * 10.0 - lat * lat);
    t.push_back({"globe",
                 {stroke({A(12, 12, 10, 0, 2 * kPi), Z()}), inner(stroke({E(12, 12, 4.3, 10), M(2, 12), L(22, 12)})),
                  upTo(SymbolWeight::medium, inner(stroke({M(12 - half, 12 - lat), L(12 + half, 12 - lat),
                                                           M(12 - half, 12 + lat), L(12 + half, 12 + lat)})))}});
    t.push_back({"arrow.down", {stroke({M(12, 4.25), L(12, 19.75), M(5.25, 13), L(12, 19.75), L(18.75, 13)})}});
    t.push_back({"arrow.up", {stroke({M(12, 19.75), L(12, 4.25), M(5.25, 11), L(12, 4.25), L(18.75, 11)})}});
    t.push_back(
        {"arrow.up.right", {stroke({M(5.25, 18.75), L(18.75, 5.25), M(9.25, 5.25), L(18.75, 5.25), L(18.75, 14.75)})}});
    // A stem that forks into two branches, each bending up into a solid head.
    t.push_back({"arrow.triangle.branch",
                 {stroke({M(12, 22), L(12, 15), C(12, 11.5, 6.5, 12.5, 6.5, 9), L(6.5, 7.5), M(12, 15),
                          C(12, 11.5, 17.5, 12.5, 17.5, 9), L(17.5, 7.5)}),
                  fill({M(6.5, 2), L(9.8, 8.2), L(3.2, 8.2), Z()}, 0.5),
                  fill({M(17.5, 2), L(20.8, 8.2), L(14.2, 8.2), Z()}, 0.5)}});
    t.push_back({"checkmark", {stroke({M(4, 12.5), L(9.5, 19), L(20, 5)})}});
    Element ring = stroke({A(12, 12, 10, 0, 2 * kPi), Z()});
    Element arrow = inner(stroke(circledArrow()));
    t.push_back({"arrow.up.forward.circle", {ring, arrow}});
    Element disc = fill({A(12, 12, 11, 0, 2 * kPi), Z()});
    Element hole = inner(cut(circledArrow()));
    t.push_back({"arrow.up.forward.circle.fill", {disc, hole}});
    return t;
  }();
  return table;
}

constexpr std::array<std::string_view, 9> kNames = {"power",
                                                    "globe",
                                                    "arrow.down",
                                                    "arrow.up",
                                                    "arrow.up.right",
                                                    "arrow.triangle.branch",
                                                    "checkmark",
                                                    "arrow.up.forward.circle",
                                                    "arrow.up.forward.circle.fill"};

// A drawing placed at one weight: its coordinates are scaled by `scale` about `centre`, strokes are
// `stroke` units wide.
struct Placement {
  Point centre;
  double scale;
  double stroke;
  SymbolWeight weight;
  bool draws(const Element& e) const { return weight <= e.upTo; }
  double strokeOf(const Element& e) const {
    if (!e.inner || stroke <= kDesignStroke) return stroke;
    return kDesignStroke + (stroke - kDesignStroke) * 0.4;
  }
  Point map(double x, double y) const { return {centre.x + (x - centre.x) * scale, centre.y + (y - centre.y) * scale}; }
};

// Adds the points where the arc of radius r about c from a0 to a1 reaches its extremes.
void addArc(Bounds& b, Point c, double r, double a0, double a1) {
  b.add(Point{c.x + r * std::cos(a0), c.y + r * std::sin(a0)});
  b.add(Point{c.x + r * std::cos(a1), c.y + r * std::sin(a1)});
  const double first = std::ceil(a0 / (kPi / 2));
  for (double k = first; k * (kPi / 2) <= a1; k += 1) {
    const double a = k * (kPi / 2);
    b.add(Point{c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
}

// The bounds of a path's centre line (a curve by its control points, which hold it).
Bounds pathBounds(const std::vector<Segment>& path, const Placement& p) {
  Bounds b;
  for (const Segment& s : path) {
    const auto& v = s.v;
    switch (s.kind) {
      case Segment::move:
      case Segment::line: b.add(p.map(v[0], v[1])); break;
      case Segment::curve:
        for (int i = 0; i < 3; ++i) b.add(p.map(v[2 * i], v[2 * i + 1]));
        break;
      case Segment::arc: addArc(b, p.map(v[0], v[1]), v[2] * p.scale, v[3], v[4]); break;
      case Segment::ellipse: {
        const Point c = p.map(v[0], v[1]);
        b.add(Point{c.x - v[2] * p.scale, c.y - v[3] * p.scale});
        b.add(Point{c.x + v[2] * p.scale, c.y + v[3] * p.scale});
        break;
      }
      case Segment::close: break;
    }
  }
  return b;
}

// Where ink falls: round caps and joins make a stroke's outline its centre line widened by half the
// stroke on every side. Cut-outs lie inside what they cut.
Bounds inkBounds(const Shape& shape, const Placement& p) {
  Bounds ink;
  for (const Element& e : shape.elements) {
    if (!p.draws(e)) continue;
    const Bounds b = pathBounds(e.path, p);
    switch (e.kind) {
      case Element::stroke: ink.unite(b.outset(p.strokeOf(e) / 2)); break;
      case Element::fill: ink.unite(b.outset(e.round * p.stroke / 2)); break;
      case Element::cut: break;
    }
  }
  return ink;
}

// Places `shape` at `weight`: as a font does, the drawing keeps its outer height at every weight and the
// stroke grows inwards, so the centre lines scale about the middle of the drawing.
Placement place(const Shape& shape, SymbolWeight weight) {
  const Placement design{{0, 0}, 1, kDesignStroke, SymbolWeight::regular};
  const Bounds outer = inkBounds(shape, design);
  const Point centre{(outer.left + outer.right) / 2, (outer.top + outer.bottom) / 2};
  const double height = outer.bottom - outer.top;
  const double stroke = strokeUnits(weight);
  // The outer height grows with the scale: find the scale that gives the design's height back.
  double low = 0.25, high = 4;
  for (int i = 0; i < 48; ++i) {
    const double mid = (low + high) / 2;
    const Bounds b = inkBounds(shape, {centre, mid, stroke, weight});
    (b.bottom - b.top < height ? low : high) = mid;
  }
  return {centre, (low + high) / 2, stroke, weight};
}

struct Layout {
  const Shape* shape = nullptr;
  Placement placement{};
  Bounds ink{};
  double widthUnits = 0;
};

// Every drawing placed at every weight, once: a symbol's layout in units does not depend on its size.
const std::vector<std::array<Layout, kStem.size()>>& layouts() {
  static const std::vector<std::array<Layout, kStem.size()>> table = [] {
    std::vector<std::array<Layout, kStem.size()>> t;
    for (const Shape& shape : shapes()) {
      std::array<Layout, kStem.size()> row{};
      for (std::size_t w = 0; w < kStem.size(); ++w) {
        const Placement placement = place(shape, static_cast<SymbolWeight>(w));
        const Bounds ink = inkBounds(shape, placement);
        row[w] = Layout{&shape, placement, ink, ink.right - ink.left + 2 * kBearing};
      }
      t.push_back(row);
    }
    return t;
  }();
  return table;
}

const Layout* layout(std::string_view name, double pointSize, SymbolWeight weight) {
  if (!std::isfinite(pointSize) || pointSize <= 0) return nullptr;
  const auto w = static_cast<std::size_t>(weight);
  if (w >= kStem.size()) return nullptr;
  const auto& shapeList = shapes();
  for (std::size_t i = 0; i < shapeList.size(); ++i) {
    if (shapeList[i].name == name) return &layouts()[i][w];
  }
  return nullptr;
}

void appendPath(cairo_t* cr, const std::vector<Segment>& path, const Placement& p) {
  for (const Segment& s : path) {
    const auto& v = s.v;
    switch (s.kind) {
      case Segment::move: {
        const Point a = p.map(v[0], v[1]);
        cairo_move_to(cr, a.x, a.y);
        break;
      }
      case Segment::line: {
        const Point a = p.map(v[0], v[1]);
        cairo_line_to(cr, a.x, a.y);
        break;
      }
      case Segment::curve: {
        const Point a = p.map(v[0], v[1]), b = p.map(v[2], v[3]), c = p.map(v[4], v[5]);
        cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y);
        break;
      }
      case Segment::arc: {
        const Point c = p.map(v[0], v[1]);
        cairo_new_sub_path(cr);
        cairo_arc(cr, c.x, c.y, v[2] * p.scale, v[3], v[4]);
        break;
      }
      case Segment::ellipse: {
        const Point c = p.map(v[0], v[1]);
        cairo_new_sub_path(cr);
        cairo_save(cr);
        cairo_translate(cr, c.x, c.y);
        cairo_scale(cr, v[2] * p.scale, v[3] * p.scale);
        cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
        cairo_restore(cr);
        cairo_close_path(cr);
        break;
      }
      case Segment::close: cairo_close_path(cr); break;
    }
  }
}

double unit(double v) {
  return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}

}  // namespace

std::optional<SymbolMetrics> symbolMetrics(std::string_view name, double pointSize, SymbolWeight w) {
  const Layout* l = layout(name, pointSize, w);
  if (l == nullptr) return std::nullopt;
  const double k = pointSize / kGrid;
  return SymbolMetrics{l->widthUnits * k, pointSize, pointSize * (1 - kCapHeight) / 2};
}

bool drawSymbol(cairo_t* cr, std::string_view name, double pointSize, SymbolWeight w, RGBA colour) {
  if (cr == nullptr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return false;
  const Layout* l = layout(name, pointSize, w);
  if (l == nullptr) return false;
  const double alpha = unit(colour.a);
  const Shape& shape = *l->shape;

  // The drawing as passes: a run of strokes of one width is one path, stroked once, so that where its
  // lines cross nothing is painted twice. More than one pass goes through a group when translucent;
  // cut-outs always do, so that they cut only the symbol.
  struct Pass {
    Element::Kind kind;
    double width;  // of the stroke, or of the rounding stroke of a fill
    std::vector<const Element*> elements;
  };
  std::vector<Pass> passes;
  for (const Element& e : shape.elements) {
    if (!l->placement.draws(e)) continue;
    const double width = e.kind == Element::fill ? e.round * l->placement.stroke : l->placement.strokeOf(e);
    if (e.kind == Element::stroke && !passes.empty() && passes.back().kind == Element::stroke &&
        passes.back().width == width) {
      passes.back().elements.push_back(&e);
    } else {
      passes.push_back({e.kind, width, {&e}});
    }
  }
  bool hasCut = false;
  for (const Pass& pass : passes) hasCut |= pass.kind == Element::cut;
  // A fill with a rounding stroke paints its edge twice, as two passes do.
  const bool overlaps =
      passes.size() > 1 || (passes.size() == 1 && passes[0].kind == Element::fill && passes[0].width > 0);
  const bool group = hasCut || (overlaps && alpha < 1);

  cairo_path_t* path = cairo_copy_path(cr);
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_scale(cr, pointSize / kGrid, pointSize / kGrid);
  cairo_rectangle(cr, 0, 0, l->widthUnits, kGrid);
  cairo_clip(cr);
  cairo_translate(cr, kBearing - l->ink.left, 0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  if (group) {
    cairo_push_group(cr);
    cairo_set_source_rgb(cr, unit(colour.r), unit(colour.g), unit(colour.b));
  } else {
    cairo_set_source_rgba(cr, unit(colour.r), unit(colour.g), unit(colour.b), alpha);
  }

  for (const Pass& pass : passes) {
    for (const Element* e : pass.elements) appendPath(cr, e->path, l->placement);
    cairo_set_line_width(cr, pass.width);
    switch (pass.kind) {
      case Element::stroke: cairo_stroke(cr); break;
      case Element::cut:
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_stroke(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        break;
      case Element::fill:
        if (pass.width > 0) {
          cairo_fill_preserve(cr);
          cairo_stroke(cr);
        } else {
          cairo_fill(cr);
        }
        break;
    }
  }

  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_restore(cr);
  cairo_new_path(cr);
  cairo_append_path(cr, path);
  cairo_path_destroy(path);
  return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

std::span<const std::string_view> symbolNames() {
  return kNames;
}

}  // namespace ui
