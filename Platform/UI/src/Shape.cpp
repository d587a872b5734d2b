/*
 * Turns shape descriptions into outlines made of moves, lines, curves and arcs, and tests points
 * against them. A Shape holds a kind and its parameters, and path() builds the outline afresh for
 * the rectangle it is given, through roundedRect() where there are corners to round. Path records
 * elements in call order and carries a current point and a subpath start from one call to the
 * next, so the order of calls decides the outline. With y growing downward, clockwise is meant as
 * seen on the screen. contains() works from the parameters and builds a path only for custom
 * shapes.
 */
#include "UI/Shape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

namespace {

Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point mul(Point a, double k) { return {a.x * k, a.y * k}; }
double len(Point a) { return std::hypot(a.x, a.y); }
// A zero vector stays zero instead of dividing by zero; addArc() then sees a zero cross product
// and falls back to a line.
Point unit(Point a) {
  double l = len(a);
  return l > 0 ? mul(a, 1 / l) : Point{};
}

// One continuous corner, as segments in units of the radius: u runs back along the incoming edge from
// the corner, v forward along the outgoing edge.
struct CornerSegment {
  bool curve;
  Point to, c1, c2;  // (u, v)
};
// Each segment starts where the one before it ended, and the first at (continuousCornerReach, 0),
// which roundedRect() reaches with a line. The first curve's control points have v = 0 and the
// last one's u = 0, so the corner leaves and joins the straight edges without a kink.
constexpr CornerSegment kContinuousCorner[] = {
    {true, {0.66993427, 0.06549600}, {1.08849323, 0}, {0.86840689, 0}},
    {false, {0.63149399, 0.07491100}, {}, {}},
    {true, {0.07491176, 0.63149399}, {0.37282392, 0.16905899}, {0.16906013, 0.37282401}},
    {true, {0, continuousCornerReach}, {0, 0.86840701}, {0, 1.08849299}},
};

// Appends one closed subpath, clockwise from the top edge, or nothing when the rectangle has no
// area. `in` is the direction of travel towards a corner and `out` the direction away from it, so
// one corner description serves all four.
void roundedRect(Path& path, const Rect& r, double radius, RoundedCornerStyle style) {
  if (r.width <= 0 || r.height <= 0) return;
  struct Corner {
    Point at, in, out;
  };
  const Corner corners[4] = {
      {{r.maxX(), r.minY()}, {1, 0}, {0, 1}},
      {{r.maxX(), r.maxY()}, {0, 1}, {-1, 0}},
      {{r.minX(), r.maxY()}, {-1, 0}, {0, -1}},
      {{r.minX(), r.minY()}, {0, -1}, {1, 0}},
  };
  if (style == RoundedCornerStyle::continuous) {
    // A corner takes up continuousCornerReach × rad of each edge, so the limit is on that length,
    // not on the radius: two corners may at most meet in the middle of the shorter side. An
    // infinite radius ends up at this limit.
    double rad = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2 / continuousCornerReach);
    // At the top right corner with rad 10, (0.67, 0.065) lands 6.7 left of the corner and 0.65
    // below the top edge.
    auto map = [&](const Corner& c, Point uv) { return add(c.at, add(mul(c.in, -uv.x * rad), mul(c.out, uv.y * rad))); };
    path.move(map(corners[3], {0, continuousCornerReach}));
    for (const Corner& c : corners) {
      path.addLine(map(c, {continuousCornerReach, 0}));
      for (const CornerSegment& s : kContinuousCorner) {
        if (s.curve) {
          path.addCurve(map(c, s.to), map(c, s.c1), map(c, s.c2));
        } else {
          path.addLine(map(c, s.to));
        }
      }
    }
  } else {
    double rad = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
    path.move({r.minX() + rad, r.minY()});
    for (int i = 0; i < 4; ++i) {
      // The straight edges come from addArc(), which draws a line to where each arc begins. The
      // last arc ends at the starting point, and with rad 0 each call is just a line to the
      // corner.
      path.addArc(corners[i].at, corners[(i + 1) % 4].at, rad);
    }
  }
  path.closeSubpath();
}

}  // namespace

void Path::move(Point p) {
  elements_.push_back({Element::Kind::move, p, {}, {}, {}});
  current_ = p;
  start_ = p;
}

void Path::addLine(Point p) {
  if (!current_) return move(p);
  elements_.push_back({Element::Kind::line, p, {}, {}, {}});
  current_ = p;
}

void Path::addCurve(Point to, Point c1, Point c2) {
  if (!current_) move(to);
  elements_.push_back({Element::Kind::curve, to, c1, c2, {}});
  current_ = to;
}

// Rounds the corner at t1 between the line from the current point and the line on to t2. The
// radius is used as given, without shortening it to the lines' lengths, so callers choose one that
// fits, as roundedRect() does by clamping.
void Path::addArc(Point t1, Point t2, double radius) {
  if (!current_) return move(t1);
  Point p0 = *current_;
  Point v1 = unit(sub(p0, t1));
  Point v2 = unit(sub(t2, t1));
  double cross = (-v1.x) * v2.y - (-v1.y) * v2.x;
  double cosTheta = std::clamp(v1.x * v2.x + v1.y * v2.y, -1.0, 1.0);
  // Parallel lines have no single circle touching both at a corner, and the divisions below need a
  // real angle.
  if (radius <= 0 || std::abs(cross) < 1e-12 || len(sub(p0, t1)) == 0 || len(sub(t2, t1)) == 0) {
    return addLine(t1);
  }
  double theta = std::acos(cosTheta);  // the angle between the two lines at t1
  // For a right angle and radius 10, the arc starts and ends 10 from t1, and its centre lies 10√2
  // away along the bisector.
  double d = radius / std::tan(theta / 2);
  Point start = add(t1, mul(v1, d));
  Point end = add(t1, mul(v2, d));
  Point centre = add(t1, mul(unit(add(v1, v2)), radius / std::sin(theta / 2)));
  addLine(start);
  Element e{Element::Kind::arc, end, {}, {}, centre};
  e.radius = radius;
  e.startAngle = std::atan2(start.y - centre.y, start.x - centre.x);
  e.endAngle = std::atan2(end.y - centre.y, end.x - centre.x);
  e.clockwise = cross > 0;
  // The short way round: angles grow clockwise, fall counterclockwise, by less than half a turn.
  if (e.clockwise && e.endAngle < e.startAngle) e.endAngle += 2 * M_PI;
  // At a rectangle's top left corner the angles come out as π and -π/2; the clockwise case raises
  // the end to 3π/2, a quarter turn.
  if (!e.clockwise && e.endAngle > e.startAngle) e.endAngle -= 2 * M_PI;
  elements_.push_back(e);
  current_ = end;
}

void Path::addArc(Point centre, double radius, double startAngle, double endAngle, bool clockwise) {
  Point from{centre.x + radius * std::cos(startAngle), centre.y + radius * std::sin(startAngle)};
  if (current_) {
    addLine(from);
  } else {
    move(from);
  }
  Point to{centre.x + radius * std::cos(endAngle), centre.y + radius * std::sin(endAngle)};
  Element e{Element::Kind::arc, to, {}, {}, centre};
  e.radius = radius;
  e.startAngle = startAngle;
  e.endAngle = endAngle;
  e.clockwise = clockwise;
  elements_.push_back(e);
  current_ = to;
}

void Path::closeSubpath() {
  if (!current_) return;
  elements_.push_back({Element::Kind::close, {}, {}, {}, {}});
  // Further lines without a move continue from the subpath's start.
  current_ = start_;
}

// A box that holds the path but may be larger: curves count by their control points and an arc by
// its whole circle, however little of it is drawn.
Rect Path::bounds() const {
  if (elements_.empty()) return {};
  double x0 = infinity, y0 = infinity, x1 = -infinity, y1 = -infinity;
  auto take = [&](Point p) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  };
  for (const Element& e : elements_) {
    switch (e.kind) {
      case Element::Kind::close: break;
      case Element::Kind::curve: take(e.c1), take(e.c2), take(e.p); break;
      case Element::Kind::arc:
        take({e.centre.x - e.radius, e.centre.y - e.radius});
        take({e.centre.x + e.radius, e.centre.y + e.radius});
        break;
      default: take(e.p);
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Shape Shape::roundedRectangle(double cornerRadius, RoundedCornerStyle style) {
  Shape s(Kind::roundedRectangle);
  s.radius_ = std::max(0.0, cornerRadius);
  s.style_ = style;
  return s;
}

Shape Shape::capsule(RoundedCornerStyle style) {
  Shape s(Kind::capsule);
  s.style_ = style;
  return s;
}

Shape Shape::custom(std::string name, std::function<Path(const Rect&)> build) {
  Shape s(Kind::custom);
  s.name_ = std::move(name);
  // Copies of the shape share one builder. An empty function is accepted here and throws only when
  // path() calls it.
  s.build_ = std::make_shared<const std::function<Path(const Rect&)>>(std::move(build));
  return s;
}

Path Shape::path(const Rect& rect, double inset) const {
  Path p;
  Rect r = rect.insetBy(inset, inset);
  switch (kind_) {
    case Kind::rectangle:
      if (r.width > 0 && r.height > 0) {
        p.move({r.minX(), r.minY()});
        p.addLine({r.maxX(), r.minY()});
        p.addLine({r.maxX(), r.maxY()});
        p.addLine({r.minX(), r.maxY()});
        p.closeSubpath();
      }
      break;
    // Shrinking the radius with the inset keeps the corners concentric: radius 12 inset by 3 gives
    // 9, and an inset of 12 or more gives square corners.
    case Kind::roundedRectangle: roundedRect(p, r, std::max(0.0, radius_ - inset), style_); break;
    case Kind::capsule:
      if (style_ == RoundedCornerStyle::circular) {
        roundedRect(p, r, std::min(r.width, r.height) / 2, style_);
      } else {
        roundedRect(p, r, infinity, style_);
      }
      break;
    case Kind::circle: {
      double rad = std::min(r.width, r.height) / 2;
      if (rad > 0) {
        Point c{r.x + r.width / 2, r.y + r.height / 2};
        p.move({c.x + rad, c.y});
        p.addArc(c, rad, 0, 2 * M_PI, true);
        p.closeSubpath();
      }
      break;
    }
    // The builder gets the original rectangle; `inset` has no effect on a custom shape.
    case Kind::custom: p = (*build_)(rect); break;
  }
  return p;
}

bool Shape::contains(const Rect& r, Point p) const {
  // Tested before the rectangle, since a custom path may reach outside it; the answer is for the
  // path's bounding box, not its outline.
  if (kind_ == Kind::custom) return path(r).bounds().contains(p);
  if (!r.contains(p)) return false;
  double rad = 0;
  switch (kind_) {
    case Kind::rectangle: return true;
    case Kind::circle: {
      double c = std::min(r.width, r.height) / 2;
      return std::hypot(p.x - (r.x + r.width / 2), p.y - (r.y + r.height / 2)) <= c;
    }
    case Kind::capsule: rad = std::min(r.width, r.height) / 2; break;
    // The cap keeps the clamp limits below in order. Both corner styles are tested as circular
    // arcs.
    default: rad = std::min(radius_, std::min(r.width, r.height) / 2);
  }
  // Outside the corner squares the rectangle decides; inside one, the corner's circle does.
  double cx = std::clamp(p.x, r.minX() + rad, r.maxX() - rad);
  double cy = std::clamp(p.y, r.minY() + rad, r.maxY() - rad);
  // With radius 10 at the origin, (3, 4) clamps to (10, 10) and is about 9.2 away, so inside; (2,
  // 3) is about 10.6 away, so outside.
  return std::hypot(p.x - cx, p.y - cy) <= rad;
}

std::string Shape::describe() const {
  char buf[64];
  const char* style = style_ == RoundedCornerStyle::continuous ? "continuous" : "circular";
  switch (kind_) {
    case Kind::rectangle: return "rectangle";
    case Kind::roundedRectangle: std::snprintf(buf, sizeof buf, "roundedRectangle(%g, %s)", radius_, style); return buf;
    case Kind::capsule: return "capsule";
    case Kind::circle: return "circle";
    case Kind::custom: return "path(" + name_ + ")";
  }
  return "shape";
}

}  // namespace ui
