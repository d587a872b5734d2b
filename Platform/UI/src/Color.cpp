/*
 * Represents a colour as fixed components or a dynamic source, with an opacity kept apart until
 * `resolved` multiplies it in. Changing the opacity of a copy leaves the source alone, so a
 * dynamic colour still follows the scheme.
 */
#include "UI/Color.h"

#include <algorithm>

namespace ui {

Color Color::rgb(double r, double g, double b, double opacity) {
  Color c;
  c.fixed_ = {r, g, b, 1};
  c.opacity_ = opacity;
  return c;
}

// Bits above the low 24 are ignored; 0xFF8000 gives 1, 128/255 (about 0.5) and 0.
Color Color::hex(unsigned rgb, double opacity) {
  return Color::rgb(((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, opacity);
}

Color::Color(ak::Color colour) : source_(std::make_shared<const ak::Color>(std::move(colour))) {}

Color Color::opacity(double opacity) const {
  Color c = *this;
  c.opacity_ *= opacity;
  return c;
}

ColorValue Color::resolved(ColorScheme scheme) const {
  ColorValue v = fixed_;
  if (source_) {
    auto appearance = ak::Appearance::named(scheme == ColorScheme::dark ? ak::Appearance::Name::darkAqua
                                                                         : ak::Appearance::Name::aqua);
    auto c = source_->resolved(appearance);
    v = {c.red, c.green, c.blue, c.alpha};
  }
  // Clamped only here, so that factors can cancel: opacity 2 and then 0.5 gives 1 again.
  v.a = std::clamp(v.a * opacity_, 0.0, 1.0);
  return v;
}

ShapeStyle ShapeStyle::opacity(double opacity) const {
  ShapeStyle s = *this;
  if (auto* c = std::get_if<Color>(&s.value_)) {
    *c = c->opacity(opacity);
  } else if (auto* h = std::get_if<Hierarchical>(&s.value_)) {
    h->opacity *= opacity;
  } else if (auto* g = std::get_if<LinearGradient>(&s.value_)) {
    for (auto& stop : g->stops) stop.color = stop.color.opacity(opacity);
  }
  return s;
}

}  // namespace ui
