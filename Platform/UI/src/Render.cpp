#include "UI/Render.h"

#include <cairo-svg.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "RenderAssets.h"
#include "ViewNode.h"

namespace ui {

using namespace detail;

// Owns one cairo surface reference and releases it on destruction. The image holds it through a
// unique_ptr, so there is a single owner.
struct RenderedImage::Surface {
  cairo_surface_t* s = nullptr;
  explicit Surface(cairo_surface_t* surface) : s(surface) {}
  ~Surface() {
    if (s) cairo_surface_destroy(s);
  }
};

RenderedImage::RenderedImage(std::unique_ptr<Surface> s) : surface_(std::move(s)) {}
// Defaulted here, where Surface is a complete type, because unique_ptr needs that to delete it. A
// moved-from image holds no surface, so its accessors must not be called.
RenderedImage::RenderedImage(RenderedImage&&) noexcept = default;
RenderedImage& RenderedImage::operator=(RenderedImage&&) noexcept = default;
RenderedImage::~RenderedImage() = default;

// Sizes are in pixels, so they include the render scale.
int RenderedImage::width() const { return cairo_image_surface_get_width(surface_->s); }
int RenderedImage::height() const { return cairo_image_surface_get_height(surface_->s); }

const std::uint8_t* RenderedImage::data() const {
  cairo_surface_flush(surface_->s);
  return cairo_image_surface_get_data(surface_->s);
}
int RenderedImage::stride() const { return cairo_image_surface_get_stride(surface_->s); }

// Returns straight colour, although ARGB32 stores channels multiplied by alpha. For 0x80400000,
// alpha is 128/255 and red is (64/255) / (128/255) = 0.5.
ColorValue RenderedImage::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) throw std::out_of_range("pixel outside the image");
  // Pending drawing has to reach memory before the bytes are read directly.
  cairo_surface_flush(surface_->s);
  const unsigned char* data = cairo_image_surface_get_data(surface_->s);
  int stride = cairo_image_surface_get_stride(surface_->s);
  uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
  double a = ((px >> 24) & 0xFF) / 255.0;
  // A fully transparent pixel has no recoverable colour, and dividing by its alpha would be a
  // division by zero.
  if (a == 0) return {0, 0, 0, 0};
  return {((px >> 16) & 0xFF) / 255.0 / a, ((px >> 8) & 0xFF) / 255.0 / a, (px & 0xFF) / 255.0 / a, a};
}

std::vector<std::uint8_t> RenderedImage::png() const {
  std::vector<std::uint8_t> out;
  // Cairo takes a plain C callback, so the lambda captures nothing and receives the output vector
  // through the closure pointer. It may be called several times, each call appending a chunk.
  auto write = [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
    auto* v = static_cast<std::vector<std::uint8_t>*>(closure);
    v->insert(v->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (cairo_surface_write_to_png_stream(surface_->s, write, &out) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("the image could not be encoded as PNG");
  }
  return out;
}

void RenderedImage::writePNG(const std::filesystem::path& path) const {
  cairo_status_t st = cairo_surface_write_to_png(surface_->s, path.c_str());
  if (st != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("could not write " + path.string() + ": " + cairo_status_to_string(st));
  }
}

ColorValue hierarchicalColor(HierarchicalLevel level, ColorScheme scheme, WidgetRenderingMode mode) {
  // The label colour family: black on light, white on dark; the tinted modes keep only the levels'
  // strengths, in white.
  static constexpr double light[] = {0.847, 0.498, 0.259, 0.098};
  static constexpr double dark[] = {0.847, 0.549, 0.247, 0.098};
  static constexpr double tinted[] = {1.0, 0.55, 0.3, 0.12};
  // The level's numeric value indexes the tables, so their entries must follow the enumerator
  // order. Secondary on dark is white at 0.549 in full colour, but 0.55 in either scheme once
  // tinted.
  auto i = static_cast<size_t>(level);
  if (mode != WidgetRenderingMode::fullColor) return {1, 1, 1, tinted[i]};
  if (scheme == ColorScheme::dark) return {1, 1, 1, dark[i]};
  return {0, 0, 0, light[i]};
}

namespace {

// A box in the tree's coordinates; the renderer bounds its layers with them.
std::optional<Rect> united(const std::optional<Rect>& a, const std::optional<Rect>& b) {
  if (!a) return b;
  if (!b) return a;
  const double x = std::min(a->x, b->x), y = std::min(a->y, b->y);
  return Rect{x, y, std::max(a->maxX(), b->maxX()) - x, std::max(a->maxY(), b->maxY()) - y};
}

std::optional<Rect> intersected(const std::optional<Rect>& a, const std::optional<Rect>& b) {
  if (!a || !b) return std::nullopt;
  const double x = std::max(a->x, b->x), y = std::max(a->y, b->y);
  const double w = std::min(a->maxX(), b->maxX()) - x, h = std::min(a->maxY(), b->maxY()) - y;
  if (w <= 0 || h <= 0) return std::nullopt;
  return Rect{x, y, w, h};
}

bool isMaskNode(const Node& n) {
  const auto* s = n.as<SecondaryNode>();
  return s && s->kind == SecondaryNode::Kind::mask;
}

const PlacedView* maskOf(const PlacedView& p) {
  const PlacedView* mask = nullptr;
  for (const PlacedView& c : p.children) {
    if (c.role == PlacedView::Role::mask) mask = &c;
  }
  return mask;
}

struct Painter {
  cairo_t* cr;
  TextSystem& text;
  const RenderOptions& options;
  WidgetRenderingMode mode;
  // The opacity of the enclosing views, folded into the one leaf they hold instead of a layer.
  double alpha = 1;

  // What a leaf paints in place of `c`. In accented mode only its alpha counts: it paints in the white
  // primary tint, or in the accent tint when accentable.
  ColorValue paintOf(ColorValue c, const EnvironmentValues& env) const {
    if (mode == WidgetRenderingMode::accented) {
      const ColorValue tint = env.widgetAccentable ? options.accentTint : ColorValue{1, 1, 1, 1};
      return {tint.r, tint.g, tint.b, tint.a * c.a * alpha};
    }
    return {c.r, c.g, c.b, c.a * alpha};
  }

  void setColour(ColorValue c, const EnvironmentValues& env) {
    const ColorValue p = paintOf(c, env);
    cairo_set_source_rgba(cr, p.r, p.g, p.b, p.a);
  }

  // The style's opacity multiplies the level's strength: secondary on light at opacity 0.5 gives
  // 0.498 * 0.5 = 0.249.
  ColorValue colourOf(const ShapeStyle::Hierarchical& h, const EnvironmentValues& env) const {
    ColorValue c = hierarchicalColor(h.level, env.colorScheme, mode);
    c.a *= h.opacity;
    return c;
  }

  // Sets the source to `style` over `frame`.
  void setSource(const ShapeStyle& style, const EnvironmentValues& env, const Rect& frame) {
    const auto& v = style.value();
    if (auto* c = std::get_if<Color>(&v)) {
      setColour(c->resolved(env.colorScheme), env);
    } else if (auto* h = std::get_if<ShapeStyle::Hierarchical>(&v)) {
      setColour(colourOf(*h, env), env);
    } else {
      const auto& g = std::get<LinearGradient>(v);
      cairo_pattern_t* p = cairo_pattern_create_linear(
          frame.x + g.startPoint.x * frame.width, frame.y + g.startPoint.y * frame.height,
          frame.x + g.endPoint.x * frame.width, frame.y + g.endPoint.y * frame.height);
      for (const auto& stop : g.stops) {
        ColorValue cv = paintOf(stop.color.resolved(env.colorScheme), env);
        cairo_pattern_add_color_stop_rgba(p, stop.location, cv.r, cv.g, cv.b, cv.a);
      }
      cairo_set_source(cr, p);
      cairo_pattern_destroy(p);
    }
  }

  // The foreground as one colour (text, symbols, images); a gradient gives its first stop.
  ColorValue foreground(const EnvironmentValues& env) const {
    if (!env.foregroundStyle) return hierarchicalColor(HierarchicalLevel::primary, env.colorScheme, mode);
    const auto& v = env.foregroundStyle->value();
    if (auto* c = std::get_if<Color>(&v)) return c->resolved(env.colorScheme);
    if (auto* h = std::get_if<ShapeStyle::Hierarchical>(&v)) return colourOf(*h, env);
    const auto& g = std::get<LinearGradient>(v);
    return g.stops.empty() ? ColorValue{0, 0, 0, 0} : g.stops.front().color.resolved(env.colorScheme);
  }

  ShapeStyle styleOf(const ShapeNode& s, const EnvironmentValues& env) const {
    return s.style ? *s.style : (env.foregroundStyle ? *env.foregroundStyle : ShapeStyle::primary());
  }

  void tracePath(const Path& path) { traceInto(cr, path); }

  // Static so that clipping can trace an outline without a painter. It drops any earlier path and
  // leaves the new one current for the caller to fill, stroke or clip.
  static void traceInto(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    for (const auto& e : path.elements()) {
      switch (e.kind) {
        case Path::Element::Kind::move: cairo_move_to(cr, e.p.x, e.p.y); break;
        case Path::Element::Kind::line: cairo_line_to(cr, e.p.x, e.p.y); break;
        case Path::Element::Kind::curve: cairo_curve_to(cr, e.c1.x, e.c1.y, e.c2.x, e.c2.y, e.p.x, e.p.y); break;
        case Path::Element::Kind::arc:
          // With y pointing down, increasing angles run clockwise on screen, which is the
          // direction cairo_arc follows.
          if (e.clockwise) {
            cairo_arc(cr, e.centre.x, e.centre.y, e.radius, e.startAngle, e.endAngle);
          } else {
            cairo_arc_negative(cr, e.centre.x, e.centre.y, e.radius, e.startAngle, e.endAngle);
          }
          break;
        case Path::Element::Kind::close: cairo_close_path(cr); break;
      }
    }
  }

  void placeholderBox(const Rect& f, ColorValue c, const EnvironmentValues& env) {
    Path p = Shape::roundedRectangle(std::min(f.width, f.height) * 0.25).path(f);
    tracePath(p);
    setColour({c.r, c.g, c.b, c.a * 0.3}, env);
    cairo_fill(cr);
  }

  // A redacted text's placeholder: one rounded bar per line, as wide as the line.
  std::vector<Rect> placeholderBars(const PlacedView& p) {
    std::vector<double> widths = text.lineWidths(*p.textRequest);
    double lh = p.textRequest->font.lineHeight * p.text->scale;
    double barHeight = std::round(lh * 0.62 * 2) / 2;
    std::vector<Rect> bars;
    for (size_t i = 0; i < widths.size(); ++i) {
      Rect bar{p.frame.x, p.frame.y + static_cast<double>(i) * lh + (lh - barHeight) / 2,
               std::min(widths[i], p.frame.width), barHeight};
      if (bar.width > 0) bars.push_back(bar);
    }
    return bars;
  }

  void drawText(const PlacedView& p) {
    const EnvironmentValues& env = *p.environment;
    ColorValue c = foreground(env);
    if (env.isRedacted()) {
      for (const Rect& bar : placeholderBars(p)) {
        tracePath(Shape::capsule().path(bar));
        setColour({c.r, c.g, c.b, c.a * 0.3}, env);
        cairo_fill(cr);
      }
      return;
    }
    if (mode != WidgetRenderingMode::accented) {
      text.draw(cr, *p.textRequest, {p.frame.x, p.frame.y}, p.frame.width, paintOf(c, env));
      return;
    }
    // Emoji bring colours of their own: the text's alpha, as drawn, is the mask of its tint.
    if (!enterBox(inkOf(p))) return;
    cairo_push_group(cr);
    text.draw(cr, *p.textRequest, {p.frame.x, p.frame.y}, p.frame.width, c);
    cairo_pattern_t* shape = cairo_pop_group(cr);
    setColour({1, 1, 1, 1}, env);
    cairo_mask(cr, shape);
    cairo_pattern_destroy(shape);
    cairo_restore(cr);
  }

  void setStroke(const StrokeStyle& stroke) {
    cairo_set_line_width(cr, stroke.lineWidth);
    cairo_set_line_cap(cr, stroke.lineCap == LineCap::butt    ? CAIRO_LINE_CAP_BUTT
                           : stroke.lineCap == LineCap::round ? CAIRO_LINE_CAP_ROUND
                                                              : CAIRO_LINE_CAP_SQUARE);
    cairo_set_line_join(cr, stroke.lineJoin == LineJoin::miter   ? CAIRO_LINE_JOIN_MITER
                            : stroke.lineJoin == LineJoin::round ? CAIRO_LINE_JOIN_ROUND
                                                                 : CAIRO_LINE_JOIN_BEVEL);
    cairo_set_miter_limit(cr, stroke.miterLimit);
  }

  // The shape's outline as drawn: a border stroke runs inside the frame.
  static Path outlineOf(const PlacedView& p, const ShapeNode& s) {
    const double inset = s.paint == ShapeNode::Paint::strokeBorder ? s.stroke.lineWidth / 2 : 0;
    return s.shape.path(p.frame, inset);
  }

  void drawShape(const PlacedView& p, const ShapeNode& s) {
    const EnvironmentValues& env = *p.environment;
    cairo_save(cr);
    tracePath(outlineOf(p, s));
    setSource(styleOf(s, env), env, p.frame);
    if (s.paint == ShapeNode::Paint::fill) {
      cairo_fill(cr);
    } else {
      setStroke(s.stroke);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
  }

  // The box what `p` draws covers, in the tree's coordinates; empty when it draws nothing. Generous
  // where exactness would cost (a symbol's whole box), never too small.
  std::optional<Rect> inkOf(const PlacedView& p) {
    if (skipped(p)) return std::nullopt;
    const Node& n = *p.node;
    const EnvironmentValues& env = *p.environment;
    if (n.as<TextNode>()) {
      if (!env.isRedacted()) return text.inkBounds(*p.textRequest, {p.frame.x, p.frame.y}, p.frame.width);
      std::optional<Rect> ink;
      for (const Rect& bar : placeholderBars(p)) ink = united(ink, bar);
      return ink;
    }
    if (auto* s = n.as<SymbolNode>()) {
      if (env.isRedacted()) return p.frame;
      const Size box = symbolSize(s->name, resolve(env.font));
      if (box.width <= 0 || box.height <= 0) return std::nullopt;
      return Rect{p.frame.x + (p.frame.width - box.width) / 2, p.frame.y + (p.frame.height - box.height) / 2,
                  box.width, box.height};
    }
    if (n.as<ImageNode>()) return p.frame;
    if (auto* s = n.as<ShapeNode>()) {
      cairo_save(cr);
      tracePath(outlineOf(p, *s));
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      if (s->paint == ShapeNode::Paint::fill) {
        cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
      } else {
        setStroke(s->stroke);
        cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
      }
      cairo_new_path(cr);
      cairo_restore(cr);
      if (x1 <= x0 || y1 <= y0) return std::nullopt;
      return Rect{x0, y0, x1 - x0, y1 - y0};
    }
    std::optional<Rect> ink;
    for (const PlacedView& c : p.children) {
      if (c.role != PlacedView::Role::mask) ink = united(ink, inkOf(c));
    }
    if (isMaskNode(n)) {
      const PlacedView* mask = maskOf(p);
      return mask ? intersected(ink, inkOf(*mask)) : std::nullopt;
    }
    return ink;
  }

  // Saves the state and clips to `box` grown to whole device pixels, so that a layer pushed now is no
  // larger than what it holds. False, with nothing saved, when nothing of the box can show.
  bool enterBox(const std::optional<Rect>& box) {
    if (!box) return false;
    double x0 = box->minX(), y0 = box->minY(), x1 = box->maxX(), y1 = box->maxY();
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    // One device pixel to spare for the edge's anti-aliasing.
    double dx0 = std::floor(std::min(x0, x1)) - 1, dy0 = std::floor(std::min(y0, y1)) - 1;
    double dx1 = std::ceil(std::max(x0, x1)) + 1, dy1 = std::ceil(std::max(y0, y1)) + 1;
    cairo_save(cr);
    cairo_device_to_user(cr, &dx0, &dy0);
    cairo_device_to_user(cr, &dx1, &dy1);
    cairo_new_path(cr);
    cairo_rectangle(cr, dx0, dy0, dx1 - dx0, dy1 - dy0);
    cairo_clip(cr);
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    if (cx1 <= cx0 || cy1 <= cy0) {
      cairo_restore(cr);
      return false;
    }
    return true;
  }

  static bool isLeaf(const Node& n) {
    return n.as<TextNode>() || n.as<SymbolNode>() || n.as<ImageNode>() || n.as<ShapeNode>();
  }

  bool skipped(const PlacedView& p) const {
    return p.role == PlacedView::Role::containerBackground && mode != WidgetRenderingMode::fullColor;
  }

  // The one leaf `p` draws when it draws exactly one that paints as a single unit (a shape, a symbol,
  // an image); nothing otherwise. Such a leaf takes an opacity as its own alpha instead of a layer.
  // A text does not: its emoji may overlap and paint colours of their own.
  const PlacedView* soleLeaf(const PlacedView& p, bool dimmed) const {
    const Node& n = *p.node;
    if (options.actionPending && p.environment->invalidatableContent && !dimmed) return nullptr;
    if (n.as<TextNode>() || isMaskNode(n)) return nullptr;
    if (isLeaf(n)) return &p;
    const PlacedView* leaf = nullptr;
    for (const PlacedView& c : p.children) {
      if (c.role == PlacedView::Role::mask || skipped(c) || (c.children.empty() && !isLeaf(*c.node))) continue;
      if (leaf) return nullptr;
      leaf = soleLeaf(c, dimmed);
      if (!leaf) return nullptr;
    }
    return leaf;
  }

  // Draws `p` with `drawIt` at `opacity`: as it is when opaque, through its one leaf's alpha when it has
  // one, else as one layer no larger than its ink.
  void drawAtOpacity(const PlacedView& p, double opacity, bool dimmed,
                     void (Painter::*drawIt)(const PlacedView&, bool)) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity >= 1) return (this->*drawIt)(p, dimmed);
    if (opacity <= 0) return;
    if (soleLeaf(p, dimmed)) {
      const double outer = alpha;
      alpha *= opacity;
      (this->*drawIt)(p, dimmed);
      alpha = outer;
      return;
    }
    if (!enterBox(inkOf(p))) return;
    cairo_push_group(cr);
    const double outer = alpha;
    alpha = 1;
    (this->*drawIt)(p, dimmed);
    alpha = outer;
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity * alpha);
    cairo_restore(cr);
  }

  // Later children paint over earlier ones. Mask children are skipped because the mask branch of
  // draw handles them separately.
  void drawChildren(const PlacedView& p, bool dimmed) {
    for (const PlacedView& c : p.children) {
      if (c.role == PlacedView::Role::mask) continue;
      draw(c, dimmed);
    }
  }

  void drawDimmed(const PlacedView& p, bool) { draw(p, true); }

  // An A8 image and where its top-left pixel sits in device space.
  struct AlphaImage {
    cairo_surface_t* surface = nullptr;
    int left = 0, top = 0;
  };

  // The alpha of `g` over `frame` on the clip's device pixels, sampled at pixel centres and padded past
  // the ends as Cairo samples a gradient, for masking a layer in one pass. No surface when the target is
  // not an image, or the gradient has no stops or no length.
  AlphaImage gradientAlpha(const LinearGradient& g, const EnvironmentValues& env, const Rect& frame) {
    if (g.stops.empty() || cairo_surface_get_type(cairo_get_group_target(cr)) != CAIRO_SURFACE_TYPE_IMAGE) {
      return {};
    }
    const double sx = frame.x + g.startPoint.x * frame.width, sy = frame.y + g.startPoint.y * frame.height;
    const double vx = frame.x + g.endPoint.x * frame.width - sx, vy = frame.y + g.endPoint.y * frame.height - sy;
    const double length2 = vx * vx + vy * vy;
    if (!(length2 > 1e-12)) return {};

    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    const int left = static_cast<int>(std::floor(std::min(x0, x1))), top = static_cast<int>(std::floor(std::min(y0, y1)));
    const int width = static_cast<int>(std::ceil(std::max(x0, x1))) - left;
    const int height = static_cast<int>(std::ceil(std::max(y0, y1))) - top;
    if (width <= 0 || height <= 0) return {};

    // The position along the gradient is affine in device space: t = t0 + dx·x + dy·y.
    const auto along = [&](double x, double y) {
      cairo_device_to_user(cr, &x, &y);
      return ((x - sx) * vx + (y - sy) * vy) / length2;
    };
    const double t0 = along(left + 0.5, top + 0.5);
    const double dx = along(left + 1.5, top + 0.5) - t0, dy = along(left + 0.5, top + 1.5) - t0;

    // Stops in order of location (ties in the order given), each with the alpha it paints.
    std::vector<std::pair<double, double>> stops;
    for (const auto& stop : g.stops) {
      stops.emplace_back(std::clamp(stop.location, 0.0, 1.0), paintOf(stop.color.resolved(env.colorScheme), env).a);
    }
    std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Linear between stops, flat beyond the ends.
    const auto alphaAt = [&stops](double t) {
      if (t <= stops.front().first) return stops.front().second;
      if (t >= stops.back().first) return stops.back().second;
      size_t i = 1;
      while (stops[i].first < t) ++i;
      const double gap = stops[i].first - stops[i - 1].first;
      if (gap <= 0) return stops[i].second;
      return stops[i - 1].second + (stops[i].second - stops[i - 1].second) * (t - stops[i - 1].first) / gap;
    };
    const auto byte = [](double a) {
      a = a * 255 + 0.5;
      return static_cast<unsigned char>(a < 0 ? 0 : a > 255 ? 255 : static_cast<int>(a));
    };

    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(image);
      return {};
    }
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    // Along a row t changes linearly, so the alpha is linear between the pixels where t passes a stop:
    // each such piece is filled from its ends.
    std::vector<double> cuts;
    for (int y = 0; y < height; ++y) {
      unsigned char* row = data + static_cast<ptrdiff_t>(y) * stride;
      const double rowT = t0 + dy * y;
      if (std::abs(dx) < 1e-12) {
        std::fill(row, row + width, byte(alphaAt(rowT)));
        continue;
      }
      cuts.clear();
      for (const auto& stop : stops) {
        const double at = (stop.first - rowT) / dx;
        if (at > 0 && at < width) cuts.push_back(at);
      }
      std::sort(cuts.begin(), cuts.end());
      cuts.push_back(width);
      int x = 0;
      for (double cut : cuts) {
        const int end = std::min(width, static_cast<int>(std::ceil(cut)));
        if (end <= x) continue;
        const double from = alphaAt(rowT + dx * x);
        const double slope = end - 1 > x ? (alphaAt(rowT + dx * (end - 1)) - from) / (end - 1 - x) : 0;
        if (slope == 0) {
          std::fill(row + x, row + end, byte(from));
        } else {
          for (int i = x; i < end; ++i) row[i] = byte(from + slope * (i - x));
        }
        x = end;
      }
    }
    cairo_surface_mark_dirty(image);
    return {image, left, top};
  }

  // The content of a mask node through the alpha of its mask, both drawn only where both have ink. (No
  // opacity is folded in here: a mask node is never a sole leaf.)
  void drawMasked(const PlacedView& p, bool dimmed) {
    const PlacedView* maskView = maskOf(p);
    if (!maskView || !enterBox(inkOf(p))) return;
    cairo_push_group(cr);
    drawChildren(p, dimmed);
    cairo_pattern_t* content = cairo_pop_group(cr);
    const ShapeNode* maskShape = nullptr;
    if (const PlacedView* leaf = soleLeaf(*maskView, dimmed); leaf && !leaf->environment->isRedacted()) {
      maskShape = leaf->node->as<ShapeNode>();
      if (maskShape && maskShape->paint == ShapeNode::Paint::fill) {
        // A filled shape is its own mask: its outline cuts, its style's alpha scales.
        const EnvironmentValues& env = *leaf->environment;
        tracePath(outlineOf(*leaf, *maskShape));
        cairo_clip(cr);
        const ShapeStyle style = styleOf(*maskShape, env);
        const auto* gradient = std::get_if<LinearGradient>(&style.value());
        if (AlphaImage ramp = gradient ? gradientAlpha(*gradient, env, leaf->frame) : AlphaImage{}; ramp.surface) {
          cairo_set_source(cr, content);
          cairo_save(cr);
          cairo_identity_matrix(cr);
          cairo_mask_surface(cr, ramp.surface, ramp.left, ramp.top);
          cairo_restore(cr);
          cairo_surface_destroy(ramp.surface);
        } else {
          setSource(style, env, leaf->frame);
          cairo_pattern_t* mask = cairo_pattern_reference(cairo_get_source(cr));
          cairo_set_source(cr, content);
          cairo_mask(cr, mask);
          cairo_pattern_destroy(mask);
        }
      } else {
        maskShape = nullptr;
      }
    }
    if (!maskShape) {
      cairo_push_group(cr);
      draw(*maskView, dimmed);
      cairo_pattern_t* mask = cairo_pop_group(cr);
      cairo_set_source(cr, content);
      cairo_mask(cr, mask);
      cairo_pattern_destroy(mask);
    }
    cairo_pattern_destroy(content);
    cairo_restore(cr);
  }

  void draw(const PlacedView& p, bool dimmed) {
    const Node& n = *p.node;
    const EnvironmentValues& env = *p.environment;
    if (skipped(p)) return;

    // Invalidatable content is dimmed as one where it begins.
    if (options.actionPending && env.invalidatableContent && !dimmed) {
      return drawAtOpacity(p, 0.4, true, &Painter::drawDimmed);
    }

    if (n.as<TextNode>()) {
      drawText(p);
    } else if (auto* s = n.as<SymbolNode>()) {
      if (env.isRedacted()) return placeholderBox(p.frame, foreground(env), env);
      drawSymbol(cr, s->name, resolve(env.font), p.frame, paintOf(foreground(env), env));
    } else if (auto* im = n.as<ImageNode>()) {
      if (env.isRedacted()) return placeholderBox(p.frame, foreground(env), env);
      drawTemplateImage(cr, im->catalog.get(), im->name, p.frame, paintOf(foreground(env), env));
    } else if (auto* sh = n.as<ShapeNode>()) {
      drawShape(p, *sh);
    } else if (auto* op = n.as<OpacityNode>()) {
      drawAtOpacity(p, op->opacity, dimmed, &Painter::drawChildren);
    } else if (isMaskNode(n)) {
      drawMasked(p, dimmed);
    } else {
      drawChildren(p, dimmed);
    }
  }
};

// Rounds up so partial pixels are kept: 33.4 points at scale 3 is 100.2, giving 101. Subtracting
// 1e-6 stops a floating-point result such as 100.0000001 from adding a pixel, and an empty frame
// still gets a 1 by 1 surface.
cairo_surface_t* newSurface(const PlacedView& root, double scale) {
  int w = std::max(1, static_cast<int>(std::ceil(root.frame.width * scale - 1e-6)));
  int h = std::max(1, static_cast<int>(std::ceil(root.frame.height * scale - 1e-6)));
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
}

// Every pixel becomes the grey of its luminance, alpha kept.
void desaturatePixels(cairo_surface_t* s) {
  // Direct pixel access needs a flush before reading, and mark_dirty after writing so that cairo
  // sees the changes.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < cairo_image_surface_get_height(s); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
      uint32_t px = row[x];
      // Premultiplied channels stay premultiplied under a weighted sum.
      double l = 0.2126 * ((px >> 16) & 0xFF) + 0.7152 * ((px >> 8) & 0xFF) + 0.0722 * (px & 0xFF);
      // Opaque red gives 0.2126 * 255 = 54.2, so each channel becomes 54. The weights add up to 1,
      // so the grey does not exceed alpha and the pixel stays validly premultiplied.
      uint32_t g = static_cast<uint32_t>(std::min(255.0, std::round(l)));
      row[x] = (px & 0xFF000000u) | (g << 16) | (g << 8) | g;
    }
  }
  cairo_surface_mark_dirty(s);
}

void paintColour(cairo_t* cr, ColorValue c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_paint(cr);
}

// Cuts `cr`'s drawing to the clip outline of `o`, in points of the root's frame.
void clipTo(cairo_t* cr, const PlacedView& root, const RenderOptions& o) {
  if (!o.clip) return;
  // The outline starts at 0,0, so the context must be in point units and not yet shifted by the
  // root's origin.
  const Rect frame{0, 0, root.frame.width, root.frame.height};
  Painter::traceInto(cr, o.clip->path(frame));
  cairo_clip(cr);
}

// Clears what lies outside the clip outline of `o` (points of the root's frame): the same pixels as
// drawing through the outline, at the cost of the few outside it (a widget's corners) instead of an
// outline clip on every drawing.
void cutTo(cairo_t* cr, const PlacedView& root, const RenderOptions& o) {
  if (!o.clip) return;
  const Rect frame{0, 0, root.frame.width, root.frame.height};
  cairo_save(cr);
  Painter::traceInto(cr, o.clip->path(frame));
  cairo_rectangle(cr, frame.x, frame.y, frame.width, frame.height);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The search covers the whole tree and stops at the first match.
bool hasContainerBackground(const PlacedView& p) {
  if (p.role == PlacedView::Role::containerBackground) return true;
  return std::any_of(p.children.begin(), p.children.end(), hasContainerBackground);
}

}  // namespace

RenderedImage render(const PlacedView& root, TextSystem& text, const RenderOptions& o) {
  const WidgetRenderingMode mode = root.environment->widgetRenderingMode;
  cairo_surface_t* out = newSurface(root, o.scale);
  cairo_t* cr = cairo_create(out);
  cairo_scale(cr, o.scale, o.scale);
  if (o.background) paintColour(cr, *o.background);
  // The removed container background gives way to the tinted backdrop.
  if (mode != WidgetRenderingMode::fullColor && hasContainerBackground(root)) paintColour(cr, o.tintedBackdrop);
  cairo_translate(cr, -root.frame.x, -root.frame.y);
  Painter painter{cr, text, o, mode};
  if (mode != WidgetRenderingMode::vibrant) {
    painter.draw(root, false);
  } else if (painter.enterBox(painter.inkOf(root))) {
    // The tree is desaturated as one layer, apart from the backdrop.
    cairo_push_group(cr);
    painter.draw(root, false);
    cairo_pattern_t* layer = cairo_pop_group(cr);
    cairo_surface_t* pixels = nullptr;
    if (cairo_pattern_get_surface(layer, &pixels) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_get_type(pixels) == CAIRO_SURFACE_TYPE_IMAGE) {
      desaturatePixels(pixels);
    }
    cairo_set_source(cr, layer);
    cairo_paint(cr);
    cairo_pattern_destroy(layer);
    cairo_restore(cr);
  }
  // Everything, backdrop included, is cut to the clip outline.
  cairo_identity_matrix(cr);
  cairo_scale(cr, o.scale, o.scale);
  cutTo(cr, root, o);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  return RenderedImage(std::make_unique<RenderedImage::Surface>(out));
}

void writeSVG(const PlacedView& root, TextSystem& text, const std::filesystem::path& path, const RenderOptions& o) {
  // The document is sized in points, so the scale option does not change its dimensions.
  cairo_surface_t* svg = cairo_svg_surface_create(path.c_str(), root.frame.width, root.frame.height);
  if (cairo_surface_status(svg) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(svg);
    throw std::runtime_error("could not write " + path.string());
  }
  RenderOptions vector = o;
  vector.scale = 1;
  if (root.environment->widgetRenderingMode == WidgetRenderingMode::fullColor) {
    cairo_t* cr = cairo_create(svg);
    // Clips before the background is painted and before the translation, because the outline is
    // relative to the root's own corner.
    clipTo(cr, root, o);
    if (o.background) {
      cairo_set_source_rgba(cr, o.background->r, o.background->g, o.background->b, o.background->a);
      cairo_paint(cr);
    }
    cairo_translate(cr, -root.frame.x, -root.frame.y);
    Painter painter{cr, text, vector, WidgetRenderingMode::fullColor};
    painter.draw(root, false);
    cairo_destroy(cr);
  } else {
    // Tinted modes work on pixels: embed the rendered image, scaled back to points.
    RenderedImage image = render(root, text, o);
    cairo_t* cr = cairo_create(svg);
    clipTo(cr, root, o);
    // At scale 2, an image 300 pixels wide is drawn 150 points wide. The scale thus sets the
    // resolution of the embedded bitmap and leaves its size alone.
    cairo_scale(cr, 1 / o.scale, 1 / o.scale);
    cairo_set_source_surface(cr, image.surface().s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  // Finishing writes out the remaining output, so write errors can surface here. The status is
  // read afterwards, and the surface is released before any throw.
  cairo_surface_finish(svg);
  cairo_status_t st = cairo_surface_status(svg);
  cairo_surface_destroy(svg);
  if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error("could not write " + path.string() + ": " + cairo_status_to_string(st));
}

}  // namespace ui
