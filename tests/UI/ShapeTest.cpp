// Paths: an arc tangent to two lines (what the widgets' bends are drawn with), shapes' outlines inset
// for borders, and which points a shape holds for hit testing.
#include <gtest/gtest.h>

#include <cmath>

#include "UI/Shape.h"

namespace ui {
namespace {

// The sides of the bend meet at a right angle, so the arc between the tangent points has to turn
// exactly a quarter circle about a centre R away from both lines.
TEST(ShapeTest, AnArcTangentToTwoLinesIsTheQuarterCircleBetweenThem) {
  // A bend: down from above the rectangle, round a corner of radius R, out past its right edge.
  struct Row {
    // cx counts leftwards from the right edge and cy downwards from the top, so -5.2 and -15.6 put
    // the centre outside the rectangle, to the right and above.
    double radius, cx, cy;
  };
  const Rect rect{0, 0, 170, 170};
  for (const Row& row : {Row{26, -5.2, -15.6}, Row{111.28, -5.2, -15.6}, Row{50, 0, 0}}) {
    const double R = row.radius, right = rect.maxX(), top = rect.minY();
    // For R 26 this gives x0 = 170 + 5.2 - 26 = 149.2, yc = -15.6 and y1 = 10.4.
    const double x0 = right - row.cx - R, yc = top + row.cy, y1 = yc + R;
    Path p;
    // Starting R above the arc's own start gives the lead-in line some length; here that is y =
    // -41.6, with the arc beginning at -15.6.
    p.move({x0, std::min(yc, top) - R});
    // The first point is the corner where the tangents meet, which the path never touches; the
    // second only gives the outgoing direction.
    p.addArc(Point{x0, y1}, Point{right + R, y1}, R);
    p.addLine({right + R, y1});
    // Move, lead-in, arc and closing line; the indexing below relies on this count.
    ASSERT_EQ(p.elements().size(), 4u) << R;
    const auto& lead = p.elements()[1];
    const auto& arc = p.elements()[2];
    ASSERT_EQ(lead.kind, Path::Element::Kind::line);
    ASSERT_EQ(arc.kind, Path::Element::Kind::arc);
    EXPECT_NEAR(lead.p.x, x0, 1e-9);
    EXPECT_NEAR(lead.p.y, yc, 1e-9) << "the straight lead-in ends level with the centre";
    EXPECT_NEAR(arc.centre.x, right - row.cx, 1e-9);
    EXPECT_NEAR(arc.centre.y, top + row.cy, 1e-9);
    EXPECT_NEAR(arc.radius, R, 1e-9);
    EXPECT_NEAR(arc.p.x, right - row.cx, 1e-9);
    EXPECT_NEAR(arc.p.y, y1, 1e-9);
    EXPECT_NEAR(std::abs(arc.endAngle - arc.startAngle), M_PI / 2, 1e-9) << "a quarter circle";
    EXPECT_FALSE(arc.clockwise) << "turning left in screen terms, from down to right";
  }
}

TEST(ShapeTest, DegenerateArcsBecomeLines) {
  struct Row {
    const char* name;
    Point t1, t2;
    double radius;
  };
  // None of these rows defines a rounded corner: the lines don't turn, the circle has no size, or
  // the incoming line has no direction.
  for (const Row& row : {Row{"collinear", {10, 0}, {20, 0}, 5}, Row{"zero radius", {10, 0}, {10, 10}, 0},
                         Row{"tangent point is the current point", {0, 0}, {10, 10}, 5}}) {
    Path p;
    p.move({0, 0});
    p.addArc(row.t1, row.t2, row.radius);
    ASSERT_EQ(p.elements().size(), 2u) << row.name;
    EXPECT_EQ(p.elements()[1].kind, Path::Element::Kind::line) << row.name;
  }
}

TEST(ShapeTest, BordersAreInsetConcentrically) {
  // The circular style is named because element 2 is read below as an arc with a centre and a
  // radius.
  Path outer = Shape::roundedRectangle(12, RoundedCornerStyle::circular).path({0, 0, 100, 40});
  Path inner = Shape::roundedRectangle(12, RoundedCornerStyle::circular).path({0, 0, 100, 40}, 2);
  EXPECT_EQ(inner.bounds(), (Rect{2, 2, 96, 36}));
  // The inner corner's radius shrinks by the inset, so both corners share a centre.
  EXPECT_NEAR(outer.elements()[2].centre.x, inner.elements()[2].centre.x, 1e-9);
  EXPECT_NEAR(inner.elements()[2].radius, 10, 1e-9);
}

TEST(ShapeTest, ShapesHoldThePointsInsideTheirOutline) {
  const Rect r{0, 0, 52, 30};
  struct Row {
    const char* name;
    Shape shape;
    Point p;
    bool inside;
  };
  // In 52 by 30 the capsule's ends have radius 15 about (15, 15) and (37, 15): (1, 1) is 19.8 from
  // the nearer centre, (1, 15) only 14. The circle spans x 11 to 41, so x = 5 misses it.
  for (const Row& row : {Row{"capsule middle", Shape::capsule(), {26, 15}, true},
                         Row{"capsule's corner", Shape::capsule(), {1, 1}, false},
                         Row{"capsule's rounded end", Shape::capsule(), {1, 15}, true},
                         Row{"rectangle's corner", Shape::rectangle(), {1, 1}, true},
                         Row{"circle inside its square", Shape::circle(), {26, 15}, true},
                         Row{"circle beside its square", Shape::circle(), {5, 15}, false},
                         Row{"outside the frame", Shape::rectangle(), {60, 15}, false}}) {
    EXPECT_EQ(row.shape.contains(r, row.p), row.inside) << row.name;
  }
}

}  // namespace
}  // namespace ui
