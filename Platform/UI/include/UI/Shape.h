// Shapes: rectangles, rounded rectangles (continuous or circular corners), capsules, circles and paths
// made of moves, lines, curves and arcs tangent to two lines. A shape is a description that gives a path
// once it knows the rectangle it is drawn in.
//
// Plain values; a custom path's function is shared between copies and must be pure.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UI/Geometry.h"

namespace ui {

// A path in points: what a shape becomes in a rectangle.
class Path {
 public:
  struct Element {
    enum class Kind { move, line, curve, arc, close } kind;
    Point p;               // move, line, curve: the end point
    Point c1, c2;          // curve: the control points
    Point centre;          // arc
    double radius = 0, startAngle = 0, endAngle = 0;  // arc, radians, y down
    bool clockwise = true;                            // arc: in screen terms (angles growing)
  };

  void move(Point p);
  void addLine(Point p);
  void addCurve(Point to, Point control1, Point control2);
  // An arc of `radius` tangent to the line from the current point to `tangent1End` and to the line from
  // there to `tangent2End`; a straight line joins the current point to the arc's start. With no current
  // point it starts at `tangent1End`; with collinear points or a zero radius it is a line to `tangent1End`.
  void addArc(Point tangent1End, Point tangent2End, double radius);
  // An arc about `centre` from `startAngle` to `endAngle`.
  void addArc(Point centre, double radius, double startAngle, double endAngle, bool clockwise);
  void closeSubpath();

  const std::vector<Element>& elements() const { return elements_; }
  bool empty() const { return elements_.empty(); }
  // The path's bounding box, control points included.
  Rect bounds() const;

 private:
  std::vector<Element> elements_;
  std::optional<Point> current_;
  std::optional<Point> start_;
};

enum class RoundedCornerStyle { continuous, circular };

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

struct StrokeStyle {
  double lineWidth = 1;
  LineCap lineCap = LineCap::butt;
  LineJoin lineJoin = LineJoin::miter;
  double miterLimit = 10;
};

class Shape {
 public:
  enum class Kind { rectangle, roundedRectangle, capsule, circle, custom };

  static Shape rectangle() { return Shape(Kind::rectangle); }
  static Shape roundedRectangle(double cornerRadius, RoundedCornerStyle style = RoundedCornerStyle::continuous);
  static Shape capsule(RoundedCornerStyle style = RoundedCornerStyle::circular);
  static Shape circle() { return Shape(Kind::circle); }
  // A path built for each rectangle it is drawn in, with `name` for dumps.
  static Shape custom(std::string name, std::function<Path(const Rect&)> build);

  Kind kind() const { return kind_; }
  double cornerRadius() const { return radius_; }
  RoundedCornerStyle cornerStyle() const { return style_; }
  // Whether the shape can be inset (all but custom paths).
  bool isInsettable() const { return kind_ != Kind::custom; }

  // The path in `rect`, inset by `inset` on every side (insettable shapes only; concentric corners).
  Path path(const Rect& rect, double inset = 0) const;
  // Whether `p` lies inside the shape drawn in `rect` (non-zero winding for custom paths' bounds).
  bool contains(const Rect& rect, Point p) const;
  // "capsule", "roundedRectangle(12, continuous)" …
  std::string describe() const;

 private:
  explicit Shape(Kind k) : kind_(k) {}
  Kind kind_;
  double radius_ = 0;
  RoundedCornerStyle style_ = RoundedCornerStyle::circular;
  std::string name_;
  std::shared_ptr<const std::function<Path(const Rect&)>> build_;
};

// The factor by which a continuous corner reaches further along each edge than a circular one.
inline constexpr double continuousCornerReach = 1.52866483;

}  // namespace ui
