// Colours and the styles that fill text and shapes: a colour (fixed or resolved per appearance), the
// hierarchical foreground levels (primary, secondary), and linear gradients.
//
// All are immutable values. A colour made from an AppKit dynamic colour is resolved each time it is
// drawn, in the appearance of the environment it is drawn in.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "AppKit/Color.h"
#include "UI/Geometry.h"

namespace ui {

// Non-premultiplied sRGB, each component 0…1: what a colour is once resolved for a drawing.
struct ColorValue {
  double r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const ColorValue&, const ColorValue&) = default;
};

enum class ColorScheme { light, dark };

class Color {
 public:
  // Opaque black.
  Color() = default;
  // A fixed sRGB colour.
  static Color rgb(double r, double g, double b, double opacity = 1);
  // A fixed sRGB colour from 0xRRGGBB.
  static Color hex(unsigned rgb, double opacity = 1);
  // Drawn as the AppKit colour resolves for the appearance it is drawn in.
  explicit Color(ak::Color colour);

  static Color clear() { return rgb(0, 0, 0, 0); }
  static Color white() { return rgb(1, 1, 1); }
  static Color black() { return rgb(0, 0, 0); }

  // The same colour with its opacity multiplied by `opacity`.
  Color opacity(double opacity) const;

  // The colour's value in `scheme` (light resolves against aqua, dark against darkAqua).
  ColorValue resolved(ColorScheme scheme) const;
  bool isDynamic() const { return source_ != nullptr; }

 private:
  ColorValue fixed_{0, 0, 0, 1};
  std::shared_ptr<const ak::Color> source_;
  double opacity_ = 1;
};

struct GradientStop {
  Color color;
  double location = 0;
};

struct LinearGradient {
  std::vector<GradientStop> stops;
  UnitPoint startPoint = UnitPoint::top();
  UnitPoint endPoint = UnitPoint::bottom();
};

// The levels of the hierarchical foreground style.
enum class HierarchicalLevel { primary, secondary, tertiary, quaternary };

// What fills text, symbols and shapes.
class ShapeStyle {
 public:
  ShapeStyle(Color c) : value_(std::move(c)) {}  // NOLINT: a colour is a style
  ShapeStyle(LinearGradient g) : value_(std::move(g)) {}  // NOLINT
  static ShapeStyle primary() { return ShapeStyle(Hierarchical{HierarchicalLevel::primary, 1}); }
  static ShapeStyle secondary() { return ShapeStyle(Hierarchical{HierarchicalLevel::secondary, 1}); }
  static ShapeStyle tertiary() { return ShapeStyle(Hierarchical{HierarchicalLevel::tertiary, 1}); }
  static ShapeStyle level(HierarchicalLevel l) { return ShapeStyle(Hierarchical{l, 1}); }

  // The same style with its opacity multiplied by `opacity`.
  ShapeStyle opacity(double opacity) const;

  struct Hierarchical {
    HierarchicalLevel level;
    double opacity;
  };
  using Value = std::variant<Color, Hierarchical, LinearGradient>;
  const Value& value() const { return value_; }

 private:
  explicit ShapeStyle(Hierarchical h) : value_(h) {}
  Value value_;
};

}  // namespace ui
