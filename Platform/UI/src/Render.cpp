#include "UI/Render.h"

#include <cairo-svg.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "RenderAssets.h"
#include "ViewNode.h"

namespace ui {

using namespace detail;

struct RenderedImage::Surface {
  cairo_surface_t* s = nullptr;
  explicit Surface(cairo_surface_t* surface) : s(surface) {}
  ~Surface() {
    if (s) cairo_surface_destroy(s);
  }
};

RenderedImage::RenderedImage(std::unique_ptr<Surface> s) : surface_(std::move(s)) {}
RenderedImage::RenderedImage(RenderedImage&&) noexcept = default;
RenderedImage& RenderedImage::operator=(RenderedImage&&) noexcept = default;
RenderedImage::~RenderedImage() = default;

int RenderedImage::width() const { return cairo_image_surface_get_width(surface_->s); }
int RenderedImage::height() const { return cairo_image_surface_get_height(surface_->s); }

const std::uint8_t* RenderedImage::data() const {
  cairo_surface_flush(surface_->s);
  return cairo_image_surface_get_data(surface_->s);
}
int RenderedImage::stride() const { return cairo_image_surface_get_stride(surface_->s); }

ColorValue RenderedImage::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) throw std::out_of_range("pixel outside the image");
  cairo_surface_flush(surface_->s);
  const unsigned char* data = cairo_image_surface_get_data(surface_->s);
  int stride = cairo_image_surface_get_stride(surface_->s);
  uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
  double a = ((px >> 24) & 0xFF) / 255.0;
  if (a == 0) return {0, 0, 0, 0};
  return {((px >> 16) & 0xFF) / 255.0 / a, ((px >> 8) & 0xFF) / 255.0 / a, (px & 0xFF) / 255.0 / a, a};
}

std::vector<std::uint8_t> RenderedImage::png() const {
  std::vector<std::uint8_t> out;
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
  auto i = static_cast<size_t>(level);
  if (mode != WidgetRenderingMode::fullColor) return {1, 1, 1, tinted[i]};
  if (scheme == ColorScheme::dark) return {1, 1, 1, dark[i]};
  return {0, 0, 0, light[i]};
}

namespace {

struct Painter {
  cairo_t* cr;
  TextSystem& text;
  const RenderOptions& options;
  WidgetRenderingMode mode;

  // Draws one leaf. In accented mode only its alpha counts: it is drawn as a mask of the white primary
  // tint, or of the accent tint when accentable, in its place in the drawing order.
  template <class F>
  void leaf(const EnvironmentValues& env, F&& drawIt) {
    if (mode != WidgetRenderingMode::accented) return drawIt();
    cairo_push_group(cr);
    drawIt();
    cairo_pattern_t* shape = cairo_pop_group(cr);
    ColorValue tint = env.widgetAccentable ? options.accentTint : ColorValue{1, 1, 1, 1};
    cairo_set_source_rgba(cr, tint.r, tint.g, tint.b, tint.a);
    cairo_mask(cr, shape);
    cairo_pattern_destroy(shape);
  }

  ColorValue colourOf(const ShapeStyle::Hierarchical& h, const EnvironmentValues& env) const {
    ColorValue c = hierarchicalColor(h.level, env.colorScheme, mode);
    c.a *= h.opacity;
    return c;
  }

  // Sets the source to `style` over `frame`.
  void setSource(const ShapeStyle& style, const EnvironmentValues& env, const Rect& frame) {
    const auto& v = style.value();
    if (auto* c = std::get_if<Color>(&v)) {
      ColorValue cv = c->resolved(env.colorScheme);
      cairo_set_source_rgba(cr, cv.r, cv.g, cv.b, cv.a);
    } else if (auto* h = std::get_if<ShapeStyle::Hierarchical>(&v)) {
      ColorValue cv = colourOf(*h, env);
      cairo_set_source_rgba(cr, cv.r, cv.g, cv.b, cv.a);
    } else {
      const auto& g = std::get<LinearGradient>(v);
      cairo_pattern_t* p = cairo_pattern_create_linear(
          frame.x + g.startPoint.x * frame.width, frame.y + g.startPoint.y * frame.height,
          frame.x + g.endPoint.x * frame.width, frame.y + g.endPoint.y * frame.height);
      for (const auto& stop : g.stops) {
        ColorValue cv = stop.color.resolved(env.colorScheme);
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

  void tracePath(const Path& path) { traceInto(cr, path); }

  static void traceInto(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    for (const auto& e : path.elements()) {
      switch (e.kind) {
        case Path::Element::Kind::move: cairo_move_to(cr, e.p.x, e.p.y); break;
        case Path::Element::Kind::line: cairo_line_to(cr, e.p.x, e.p.y); break;
        case Path::Element::Kind::curve: cairo_curve_to(cr, e.c1.x, e.c1.y, e.c2.x, e.c2.y, e.p.x, e.p.y); break;
        case Path::Element::Kind::arc:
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

  void placeholderBox(const Rect& f, ColorValue c) {
    ColorValue bar{c.r, c.g, c.b, c.a * 0.3};
    Path p = Shape::roundedRectangle(std::min(f.width, f.height) * 0.25).path(f);
    tracePath(p);
    cairo_set_source_rgba(cr, bar.r, bar.g, bar.b, bar.a);
    cairo_fill(cr);
  }

  void drawText(const PlacedView& p) {
    const EnvironmentValues& env = *p.environment;
    ColorValue c = foreground(env);
    if (env.isRedacted()) {
      // One rounded bar per line, as wide as the line.
      std::vector<double> widths = text.lineWidths(*p.textRequest);
      double lh = p.textRequest->font.lineHeight * p.text->scale;
      double barHeight = std::round(lh * 0.62 * 2) / 2;
      for (size_t i = 0; i < widths.size(); ++i) {
        Rect bar{p.frame.x, p.frame.y + static_cast<double>(i) * lh + (lh - barHeight) / 2,
                 std::min(widths[i], p.frame.width), barHeight};
        if (bar.width <= 0) continue;
        ColorValue col{c.r, c.g, c.b, c.a * 0.3};
        tracePath(Shape::capsule().path(bar));
        cairo_set_source_rgba(cr, col.r, col.g, col.b, col.a);
        cairo_fill(cr);
      }
      return;
    }
    text.draw(cr, *p.textRequest, {p.frame.x, p.frame.y}, p.frame.width, c);
  }

  void drawShape(const PlacedView& p, const ShapeNode& s) {
    const EnvironmentValues& env = *p.environment;
    ShapeStyle style = s.style ? *s.style : (env.foregroundStyle ? *env.foregroundStyle : ShapeStyle::primary());
    cairo_save(cr);
    switch (s.paint) {
      case ShapeNode::Paint::fill:
        tracePath(s.shape.path(p.frame));
        setSource(style, env, p.frame);
        cairo_fill(cr);
        break;
      case ShapeNode::Paint::stroke:
      case ShapeNode::Paint::strokeBorder: {
        double inset = s.paint == ShapeNode::Paint::strokeBorder ? s.stroke.lineWidth / 2 : 0;
        tracePath(s.shape.path(p.frame, inset));
        setSource(style, env, p.frame);
        cairo_set_line_width(cr, s.stroke.lineWidth);
        cairo_set_line_cap(cr, s.stroke.lineCap == LineCap::butt    ? CAIRO_LINE_CAP_BUTT
                               : s.stroke.lineCap == LineCap::round ? CAIRO_LINE_CAP_ROUND
                                                                    : CAIRO_LINE_CAP_SQUARE);
        cairo_set_line_join(cr, s.stroke.lineJoin == LineJoin::miter   ? CAIRO_LINE_JOIN_MITER
                                : s.stroke.lineJoin == LineJoin::round ? CAIRO_LINE_JOIN_ROUND
                                                                       : CAIRO_LINE_JOIN_BEVEL);
        cairo_set_miter_limit(cr, s.stroke.miterLimit);
        cairo_stroke(cr);
        break;
      }
    }
    cairo_restore(cr);
  }

  void drawChildren(const PlacedView& p, bool dimmed) {
    for (const PlacedView& c : p.children) {
      if (c.role == PlacedView::Role::mask) continue;
      draw(c, dimmed);
    }
  }

  void draw(const PlacedView& p, bool dimmed) {
    const Node& n = *p.node;
    const EnvironmentValues& env = *p.environment;
    if (p.role == PlacedView::Role::containerBackground && mode != WidgetRenderingMode::fullColor) return;

    // Invalidatable content is dimmed as one group where it begins.
    if (options.actionPending && env.invalidatableContent && !dimmed) {
      cairo_push_group(cr);
      draw(p, true);
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, 0.4);
      return;
    }

    if (n.as<TextNode>()) {
      leaf(env, [&] { drawText(p); });
    } else if (auto* s = n.as<SymbolNode>()) {
      leaf(env, [&] {
        if (env.isRedacted()) return placeholderBox(p.frame, foreground(env));
        drawSymbol(cr, s->name, resolve(env.font), p.frame, foreground(env));
      });
    } else if (auto* im = n.as<ImageNode>()) {
      leaf(env, [&] {
        if (env.isRedacted()) return placeholderBox(p.frame, foreground(env));
        drawTemplateImage(cr, im->catalog.get(), im->name, p.frame, foreground(env));
      });
    } else if (auto* sh = n.as<ShapeNode>()) {
      leaf(env, [&] { drawShape(p, *sh); });
    } else if (auto* op = n.as<OpacityNode>()) {
      cairo_push_group(cr);
      drawChildren(p, dimmed);
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, std::clamp(op->opacity, 0.0, 1.0));
    } else if (n.as<SecondaryNode>() && n.as<SecondaryNode>()->kind == SecondaryNode::Kind::mask) {
      const PlacedView* maskView = nullptr;
      for (const PlacedView& c : p.children) {
        if (c.role == PlacedView::Role::mask) maskView = &c;
      }
      cairo_push_group(cr);
      drawChildren(p, dimmed);
      cairo_pattern_t* content = cairo_pop_group(cr);
      cairo_push_group(cr);
      if (maskView) draw(*maskView, dimmed);
      cairo_pattern_t* mask = cairo_pop_group(cr);
      cairo_set_source(cr, content);
      cairo_mask(cr, mask);
      cairo_pattern_destroy(mask);
      cairo_pattern_destroy(content);
    } else {
      drawChildren(p, dimmed);
    }
  }
};

cairo_surface_t* newSurface(const PlacedView& root, double scale) {
  int w = std::max(1, static_cast<int>(std::ceil(root.frame.width * scale - 1e-6)));
  int h = std::max(1, static_cast<int>(std::ceil(root.frame.height * scale - 1e-6)));
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
}

void drawTree(cairo_surface_t* surface, const PlacedView& root, TextSystem& text, const RenderOptions& o,
              WidgetRenderingMode mode) {
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, o.scale, o.scale);
  cairo_translate(cr, -root.frame.x, -root.frame.y);
  Painter painter{cr, text, o, mode};
  painter.draw(root, false);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
}

// Every pixel becomes the grey of its luminance, alpha kept.
void desaturatePixels(cairo_surface_t* s) {
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < cairo_image_surface_get_height(s); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
      uint32_t px = row[x];
      // Premultiplied channels stay premultiplied under a weighted sum.
      double l = 0.2126 * ((px >> 16) & 0xFF) + 0.7152 * ((px >> 8) & 0xFF) + 0.0722 * (px & 0xFF);
      uint32_t g = static_cast<uint32_t>(std::min(255.0, std::round(l)));
      row[x] = (px & 0xFF000000u) | (g << 16) | (g << 8) | g;
    }
  }
  cairo_surface_mark_dirty(s);
}

void composite(cairo_surface_t* target, cairo_surface_t* layer) {
  cairo_t* cr = cairo_create(target);
  cairo_set_source_surface(cr, layer, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
}

void fillSurface(cairo_surface_t* s, ColorValue c) {
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_paint(cr);
  cairo_destroy(cr);
}

// Cuts `cr`'s drawing to the clip outline of `o`, in points of the root's frame.
void clipTo(cairo_t* cr, const PlacedView& root, const RenderOptions& o) {
  if (!o.clip) return;
  const Rect frame{0, 0, root.frame.width, root.frame.height};
  Painter::traceInto(cr, o.clip->path(frame));
  cairo_clip(cr);
}

bool hasContainerBackground(const PlacedView& p) {
  if (p.role == PlacedView::Role::containerBackground) return true;
  return std::any_of(p.children.begin(), p.children.end(), hasContainerBackground);
}

}  // namespace

RenderedImage render(const PlacedView& root, TextSystem& text, const RenderOptions& o) {
  const WidgetRenderingMode mode = root.environment->widgetRenderingMode;
  cairo_surface_t* out = newSurface(root, o.scale);
  if (o.background) fillSurface(out, *o.background);
  if (mode == WidgetRenderingMode::fullColor) {
    drawTree(out, root, text, o, mode);
  } else {
    // The removed container background gives way to the tinted backdrop.
    if (hasContainerBackground(root)) fillSurface(out, o.tintedBackdrop);
    cairo_surface_t* layer = newSurface(root, o.scale);
    drawTree(layer, root, text, o, mode);
    if (mode == WidgetRenderingMode::vibrant) desaturatePixels(layer);
    composite(out, layer);
    cairo_surface_destroy(layer);
  }
  if (o.clip) {
    cairo_surface_t* cut = newSurface(root, o.scale);
    cairo_t* cr = cairo_create(cut);
    cairo_scale(cr, o.scale, o.scale);
    clipTo(cr, root, o);
    cairo_scale(cr, 1 / o.scale, 1 / o.scale);
    cairo_set_source_surface(cr, out, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(out);
    out = cut;
  }
  return RenderedImage(std::make_unique<RenderedImage::Surface>(out));
}

void writeSVG(const PlacedView& root, TextSystem& text, const std::filesystem::path& path, const RenderOptions& o) {
  cairo_surface_t* svg = cairo_svg_surface_create(path.c_str(), root.frame.width, root.frame.height);
  if (cairo_surface_status(svg) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(svg);
    throw std::runtime_error("could not write " + path.string());
  }
  RenderOptions vector = o;
  vector.scale = 1;
  if (root.environment->widgetRenderingMode == WidgetRenderingMode::fullColor) {
    cairo_t* cr = cairo_create(svg);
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
    cairo_scale(cr, 1 / o.scale, 1 / o.scale);
    cairo_set_source_surface(cr, image.surface().s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_finish(svg);
  cairo_status_t st = cairo_surface_status(svg);
  cairo_surface_destroy(svg);
  if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error("could not write " + path.string() + ": " + cairo_status_to_string(st));
}

}  // namespace ui
