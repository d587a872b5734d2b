// Points, sizes, rectangles, edge insets, alignments and size proposals of the view layer.
//
// All lengths are in points; y grows downward. Plain values.
#pragma once

#include <limits>
#include <optional>

namespace ui {

inline constexpr double infinity = std::numeric_limits<double>::infinity();

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
  Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct EdgeInsets {
  double top = 0, leading = 0, bottom = 0, trailing = 0;
  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// Which edges a padding applies to.
enum class Edges : unsigned { top = 1, leading = 2, bottom = 4, trailing = 8, horizontal = 10, vertical = 5, all = 15 };

enum class Axis { horizontal, vertical };

// Which axes an operation concerns (fixed size, "the first child that fits").
struct Axes {
  bool horizontal = true, vertical = true;
  static constexpr Axes both() { return {true, true}; }
  static constexpr Axes horizontalOnly() { return {true, false}; }
  static constexpr Axes verticalOnly() { return {false, true}; }
};

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };

struct Alignment {
  HorizontalAlignment horizontal = HorizontalAlignment::center;
  VerticalAlignment vertical = VerticalAlignment::center;

  static constexpr Alignment center() { return {}; }
  static constexpr Alignment leading() { return {HorizontalAlignment::leading, VerticalAlignment::center}; }
  static constexpr Alignment trailing() { return {HorizontalAlignment::trailing, VerticalAlignment::center}; }
  static constexpr Alignment top() { return {HorizontalAlignment::center, VerticalAlignment::top}; }
  static constexpr Alignment bottom() { return {HorizontalAlignment::center, VerticalAlignment::bottom}; }
  static constexpr Alignment topLeading() { return {HorizontalAlignment::leading, VerticalAlignment::top}; }
  static constexpr Alignment topTrailing() { return {HorizontalAlignment::trailing, VerticalAlignment::top}; }
  static constexpr Alignment bottomLeading() { return {HorizontalAlignment::leading, VerticalAlignment::bottom}; }
  static constexpr Alignment bottomTrailing() { return {HorizontalAlignment::trailing, VerticalAlignment::bottom}; }
  friend bool operator==(const Alignment&, const Alignment&) = default;
};

// A point in a rectangle in units of its size: (0, 0) top-leading, (1, 1) bottom-trailing.
struct UnitPoint {
  double x = 0, y = 0;
  static constexpr UnitPoint topLeading() { return {0, 0}; }
  static constexpr UnitPoint top() { return {0.5, 0}; }
  static constexpr UnitPoint topTrailing() { return {1, 0}; }
  static constexpr UnitPoint leading() { return {0, 0.5}; }
  static constexpr UnitPoint center() { return {0.5, 0.5}; }
  static constexpr UnitPoint trailing() { return {1, 0.5}; }
  static constexpr UnitPoint bottomLeading() { return {0, 1}; }
  static constexpr UnitPoint bottom() { return {0.5, 1}; }
  static constexpr UnitPoint bottomTrailing() { return {1, 1}; }
  friend bool operator==(const UnitPoint&, const UnitPoint&) = default;
};

// What a parent offers a child on each axis: a length (possibly 0 or infinity), or nothing, which asks
// for the child's ideal length.
struct ProposedSize {
  std::optional<double> width, height;
  static constexpr ProposedSize unspecified() { return {}; }
  static constexpr ProposedSize zero() { return {0.0, 0.0}; }
  static constexpr ProposedSize infinite() { return {infinity, infinity}; }
  friend bool operator==(const ProposedSize&, const ProposedSize&) = default;
};

}  // namespace ui
