/*
 * Turns a placed view tree into descriptions for assistive technology and into the areas where
 * controls can be hit. `collect` and `regions` walk the same tree separately, and both leave out
 * masks. The first works bottom-up, so that a control or modifier can merge or rewrite what its
 * children yielded. The second keeps the order of the children, which `hitTest` relies on. The
 * JSON functions only format results already gathered.
 */
#include "UI/Accessibility.h"
#include "Foundation/JSON.h"

#include <cmath>
#include <cstdio>

#include "ViewNode.h"
#include "ViewStrings.h"

namespace ui {

using namespace detail;

namespace {

using Elements = std::vector<AccessibilityElement>;

// Empty text adds no separator: "Mail", "" and "3 new" give "Mail, 3 new".
void joinInto(std::string& into, const std::string& more) {
  if (more.empty()) return;
  if (!into.empty()) into += ", ";
  into += more;
}

// One element saying what all of `elements` say.
AccessibilityElement combined(const Elements& elements, const Rect& frame) {
  AccessibilityElement e;
  e.role = "element";
  e.frame = frame;
  for (const auto& c : elements) {
    joinInto(e.label, c.label);
    joinInto(e.value, c.value);
    e.traits = e.traits | c.traits;
  }
  return e;
}

// Returns the elements for `p` and what lies below it, in child order. Nodes that are neither
// leaves, controls nor accessibility modifiers pass on what their children gave; empty text yields
// nothing.
Elements collect(const PlacedView& p) {
  const Node& n = *p.node;
  if (auto* t = n.as<TextNode>()) {
    if (t->text.empty()) return {};
    return {AccessibilityElement{"text", t->text, "", {}, p.frame, {}}};
  }
  if (auto* s = n.as<SymbolNode>()) return {AccessibilityElement{"image", s->name, "", {}, p.frame, {}}};
  if (auto* im = n.as<ImageNode>()) return {AccessibilityElement{"image", im->name, "", {}, p.frame, {}}};

  Elements inner;
  for (const PlacedView& c : p.children) {
    if (c.role == PlacedView::Role::mask) continue;
    Elements more = collect(c);
    inner.insert(inner.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }

  if (auto* c = n.as<ControlNode>()) {
    // A control is a single element whatever it holds. Its label joins the labels inside it, and
    // the title serves only when they give none.
    AccessibilityElement e = combined(inner, p.frame);
    e.role = c->kind == ControlNode::Kind::button ? "button" : c->kind == ControlNode::Kind::toggle ? "toggle" : "link";
    if (e.label.empty()) e.label = c->title;
    if (c->kind == ControlNode::Kind::button) e.traits.isButton = true;
    if (c->kind == ControlNode::Kind::toggle && e.value.empty()) e.value = std::string(c->isOn ? "1" : "0");
    return {e};
  }
  if (auto* a = n.as<AccessibilityNode>()) {
    if (a->hidden) return {};
    if (a->element) {
      switch (*a->element) {
        // The children's elements are dropped, but a blank one with this frame stays, for a label
        // or value set below to fill.
        case AccessibilityChildBehavior::ignore: inner = {AccessibilityElement{"element", "", "", {}, p.frame, {}}}; break;
        case AccessibilityChildBehavior::combine: {
          AccessibilityElement e = combined(inner, p.frame);
          // With one child its role survives, so a lone image still reads as "image" and not
          // "element".
          if (inner.size() == 1) e.role = inner.front().role;
          inner = {e};
          break;
        }
        case AccessibilityChildBehavior::contain: {
          AccessibilityElement g{"group", "", "", {}, p.frame, std::move(inner)};
          inner = {std::move(g)};
          break;
        }
      }
    }
    bool changes = a->label || a->value || a->traits.isButton || a->traits.isSelected || a->traits.isHeader;
    if (changes) {
      // The overrides need exactly one target: none becomes a blank element, several are merged
      // first. A label on a stack of two texts therefore replaces both with one element.
      if (inner.size() != 1) inner = {combined(inner, p.frame)};
      if (a->label) inner.front().label = *a->label;
      if (a->value) inner.front().value = *a->value;
      inner.front().traits = inner.front().traits | a->traits;
    }
    return inner;
  }
  return inner;
}

std::string num(double v) {
  char buf[32];
  double r = std::round(v * 100) / 100;
  // -0.001 rounds to -0, which would print as "-0". Since -0 equals 0, this assignment drops the
  // sign.
  if (r == 0) r = 0;
  std::snprintf(buf, sizeof buf, "%g", r);
  return buf;
}

std::string str(const std::string& s) { return fnd::jsonStringLiteral(s); }

std::string frameJSON(const Rect& r) {
  return cat("[", num(r.x), ",", num(r.y), ",", num(r.width), ",", num(r.height), "]");
}

void elementJSON(const AccessibilityElement& e, std::string& out) {
  out += cat("{\"role\":", str(e.role), ",\"label\":", str(e.label), ",\"value\":", str(e.value), ",\"traits\":[");
  std::string traits;
  if (e.traits.isButton) traits += "\"button\"";
  if (e.traits.isSelected) traits += std::string(traits.empty() ? "" : ",") + "\"selected\"";
  if (e.traits.isHeader) traits += std::string(traits.empty() ? "" : ",") + "\"header\"";
  out += cat(traits, "],\"frame\":", frameJSON(e.frame));
  if (!e.children.empty()) {
    out += ",\"children\":[";
    for (size_t i = 0; i < e.children.size(); ++i) {
      if (i) out += ",";
      elementJSON(e.children[i], out);
    }
    out += "]";
  }
  out += "}";
}

// The outermost content shapes under `p`, not looking into nested controls.
void contentShapes(const PlacedView& p, std::vector<std::pair<Shape, Rect>>& out) {
  // A shape ends the descent on its branch, so an outer content shape hides those inside it;
  // sibling branches may each add one.
  for (const PlacedView& c : p.children) {
    if (c.role == PlacedView::Role::mask) continue;
    if (c.node->as<ControlNode>()) continue;
    if (auto* cs = c.node->as<ContentShapeNode>()) {
      out.emplace_back(cs->shape, c.frame);
      continue;
    }
    contentShapes(c, out);
  }
}

void regions(const PlacedView& p, std::vector<HitRegion>& out) {
  if (auto* c = p.node->as<ControlNode>()) {
    std::vector<std::pair<Shape, Rect>> shapes;
    contentShapes(p, shapes);
    // Without a content shape the whole frame is the target. With several, the control gets one
    // region for each, all with the same action.
    if (shapes.empty()) shapes.emplace_back(Shape::rectangle(), p.frame);
    std::string kind = c->kind == ControlNode::Kind::button ? "button" : c->kind == ControlNode::Kind::toggle ? "toggle" : "link";
    for (auto& [shape, frame] : shapes) out.push_back(HitRegion{kind, c->action, c->isOn, shape, frame});
  }
  // Children come after the control's own regions, so a control nested in another stands later in
  // the list and wins in `hitTest`.
  for (const PlacedView& child : p.children) {
    if (child.role != PlacedView::Role::mask) regions(child, out);
  }
}

}  // namespace

std::vector<AccessibilityElement> accessibilityTree(const PlacedView& root) { return collect(root); }

std::string accessibilityJSON(const std::vector<AccessibilityElement>& elements) {
  std::string out = "[";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i) out += ",";
    elementJSON(elements[i], out);
  }
  return cat(out, "]");
}

std::vector<HitRegion> hitRegions(const PlacedView& root) {
  std::vector<HitRegion> out;
  regions(root, out);
  return out;
}

std::optional<HitRegion> hitTest(const PlacedView& root, Point point) {
  std::vector<HitRegion> all = hitRegions(root);
  // Backwards, because later regions lie on top: for a point in both of two overlapping buttons A
  // and B, B is returned.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->shape.contains(it->frame, point)) return *it;
  }
  return std::nullopt;
}

std::string hitRegionsJSON(const std::vector<HitRegion>& regions) {
  std::string out = "[";
  for (size_t i = 0; i < regions.size(); ++i) {
    const HitRegion& r = regions[i];
    if (i) out += ",";
    out += cat("{\"control\":", str(r.control), ",\"action\":", str(r.action.description()));
    if (r.action.isURL()) out += cat(",\"url\":", str(r.action.url()));
    if (r.control == "toggle") out += std::string(",\"isOn\":") + (r.isOn ? "true" : "false");
    out += cat(",\"shape\":", str(r.shape.describe()), ",\"frame\":", frameJSON(r.frame), "}");
  }
  return cat(out, "]");
}

}  // namespace ui
