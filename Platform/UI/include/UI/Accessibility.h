// The accessibility tree of a laid-out view, and where clicks land.
//
// Accessibility: texts are elements labelled with their full string (truncation is only visual), symbols
// and images are labelled with their names, shapes and spacers say nothing. Controls become one element
// that merges what their labels say. `accessibilityElement(children:)` with `ignore` makes a new, empty
// element; `combine` merges the non-hidden children (labels joined with ", ", traits together);
// `contain` groups them under a container. Hidden views and everything below them are left out.
//
// Hit testing: each button, toggle and link answers clicks in its content shapes (the outermost ones
// below it), or its frame when it has none; the frontmost control whose region holds a point is hit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "UI/Action.h"
#include "UI/Layout.h"
#include "UI/Shape.h"

namespace ui {

struct AccessibilityElement {
  std::string role;  // "text", "image", "button", "toggle", "link", "element", "group"
  std::string label;
  std::string value;
  AccessibilityTraits traits;
  Rect frame;
  std::vector<AccessibilityElement> children;  // a group's elements
};

std::vector<AccessibilityElement> accessibilityTree(const PlacedView& root);
// A JSON array of elements: {"role", "label", "value", "traits": [...], "frame": [x, y, w, h], "children"}.
std::string accessibilityJSON(const std::vector<AccessibilityElement>& elements);

struct HitRegion {
  std::string control;  // "button", "toggle", "link"
  Action action;
  bool isOn = false;    // toggles
  Shape shape = Shape::rectangle();
  Rect frame;           // the rectangle the shape is drawn in
};

// Every control's regions, back to front.
std::vector<HitRegion> hitRegions(const PlacedView& root);
// The frontmost region holding `point`, if any.
std::optional<HitRegion> hitTest(const PlacedView& root, Point point);
// A JSON array of regions: {"control", "action", "url", "isOn", "shape", "frame": [x, y, w, h]}.
std::string hitRegionsJSON(const std::vector<HitRegion>& regions);

}  // namespace ui
