/*
 * Turns a placed view tree into indented text, one line per shown node, holding its kind, its
 * frame and the settings that matter for that kind of node. The walk is depth first with parents
 * before children, and writes into a single string stream. For each node a chain of type checks
 * picks the details, and small formatters turn numbers, colours, styles and strings into compact
 * text. Nothing in the tree is changed, and styles are resolved against the environment each node
 * carries.
 */
#include <cmath>
#include <cstdio>
#include <sstream>

#include "UI/Layout.h"
#include "ViewNode.h"
#include "ViewStrings.h"

namespace ui {

using namespace detail;

namespace {

std::string num(double v) {
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[32];
  // Two decimals hide layout noise: 33.3333 becomes 33.33. The %g below keeps six significant
  // digits, so 12345.678 is rounded to 12345.68 and then prints as 12345.7.
  double r = std::round(v * 100) / 100;
  if (r == 0) r = 0;  // no "-0"
  std::snprintf(buf, sizeof buf, "%g", r);
  return buf;
}

std::string hex(ColorValue c) {
  char buf[32];
  auto b = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", b(c.r), b(c.g), b(c.b));
  std::string s = buf;
  if (c.a < 1) s += cat("@", num(c.a));
  return s;
}

std::string levelName(HierarchicalLevel l) {
  switch (l) {
    case HierarchicalLevel::primary: return "primary";
    case HierarchicalLevel::secondary: return "secondary";
    case HierarchicalLevel::tertiary: return "tertiary";
    case HierarchicalLevel::quaternary: return "quaternary";
  }
  // Reached only by a value outside the cases above.
  return "primary";
}

// Colours are resolved for the scheme, so one style can print differently in light and dark, while
// hierarchical styles keep their level name. Whatever is neither of these is taken as a gradient;
// std::get throws if the variant holds something else.
std::string describe(const ShapeStyle& style, ColorScheme scheme) {
  const auto& v = style.value();
  if (auto* c = std::get_if<Color>(&v)) return hex(c->resolved(scheme));
  if (auto* h = std::get_if<ShapeStyle::Hierarchical>(&v)) {
    std::string s = levelName(h->level);
    if (h->opacity < 1) s += cat("@", num(h->opacity));
    return s;
  }
  const auto& g = std::get<LinearGradient>(v);
  // Two stops from corner to corner read: gradient(0,0 -> 1,1 #FF0000 at 0 #0000FF at 1).
  std::string s = "gradient(" + num(g.startPoint.x) + "," + num(g.startPoint.y) + " -> " + num(g.endPoint.x) + "," +
                  num(g.endPoint.y);
  for (const auto& stop : g.stops) s += cat(" ", hex(stop.color.resolved(scheme)), " at ", num(stop.location));
  return cat(s, ")");
}

// An unset style prints the same as an explicit primary at full opacity, matching what the
// renderer falls back to.
std::string foreground(const EnvironmentValues& env) {
  return env.foregroundStyle ? describe(*env.foregroundStyle, env.colorScheme) : "primary";
}

// Escapes quotes, backslashes and newlines, so a multi-line text cannot break the
// one-line-per-node layout.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return cat(out, "\"");
}

// The leading space is part of the result and an absent value gives an empty string, so calls can
// be joined without separators.
std::string opt(const char* name, std::optional<double> v) { return v ? std::string(" ") + name + "=" + num(*v) : ""; }

std::string tags(const EnvironmentValues& env) {
  std::string s;
  if (env.widgetAccentable) s += " accentable";
  if (env.privacySensitive) s += " privacySensitive";
  if (env.invalidatableContent) s += " invalidatable";
  if (env.isRedacted()) s += " redacted";
  return s;
}

// Vertical part first, as in top-leading. The enum values index the tables directly, so the tables
// must follow the enumerators' order.
std::string alignmentName(Alignment a) {
  static const char* hn[] = {"leading", "center", "trailing"};
  static const char* vn[] = {"top", "center", "bottom"};
  return cat(std::string(vn[static_cast<int>(a.vertical)]), "-", hn[static_cast<int>(a.horizontal)]);
}

// A non-empty result starts with a space because the caller appends it straight after the frame.
// Node types not listed here give an empty string. Both the node and the environment must be set,
// as they are dereferenced unchecked.
std::string properties(const PlacedView& p) {
  const Node& n = *p.node;
  const EnvironmentValues& env = *p.environment;
  std::string s;
  if (n.as<TextNode>()) {
    s = cat(" ", quoted(n.as<TextNode>()->text), " font=", describe(env.font), " color=", foreground(env));
    // The text result is optional; without it the scale, line count and truncation are left out.
    // Scale shows only when the text was shrunk.
    if (p.text) {
      if (p.text->scale < 1) s += cat(" scale=", num(p.text->scale));
      s += cat(" lines=", std::to_string(p.text->lines));
      if (p.text->truncated) s += " truncated";
    }
    s += tags(env);
  } else if (auto* sy = n.as<SymbolNode>()) {
    s = cat(" ", quoted(sy->name), " font=", describe(env.font), " color=", foreground(env), tags(env));
  } else if (auto* im = n.as<ImageNode>()) {
    s = cat(" ", quoted(im->name), " template color=", foreground(env), tags(env));
  } else if (auto* sh = n.as<ShapeNode>()) {
    // The shape's own style wins over the inherited foreground, the same precedence the renderer
    // uses.
    s = cat(" ", sh->shape.describe(), " style=", (sh->style ? describe(*sh->style, env.colorScheme) : foreground(env)));
    if (sh->paint != ShapeNode::Paint::fill) s += " lineWidth=" + num(sh->stroke.lineWidth);
    s += tags(env);
  } else if (auto* st = n.as<StackNode>()) {
    if (st->kind == StackNode::Kind::h) {
      static const char* vn[] = {"top", "center", "bottom"};
      s = std::string(" alignment=") + vn[static_cast<int>(st->alignment.vertical)];
    } else if (st->kind == StackNode::Kind::v) {
      static const char* hn[] = {"leading", "center", "trailing"};
      s = std::string(" alignment=") + hn[static_cast<int>(st->alignment.horizontal)];
    } else {
      s = cat(" alignment=", alignmentName(st->alignment));
    }
    // An unset spacing prints as default, which keeps it distinct from an explicit 0.
    if (st->kind != StackNode::Kind::z) s += " spacing=" + (st->spacing ? num(*st->spacing) : "default");
  } else if (auto* sp = n.as<SpacerNode>()) {
    s = cat(" minLength=", (sp->minLength ? num(*sp->minLength) : "default"));
  } else if (auto* g = n.as<GridNode>()) {
    s = cat(" columns=", std::to_string(g->columns.size()), " spacing=", (g->spacing ? num(*g->spacing) : "default"));
  } else if (auto* pad = n.as<PaddingNode>()) {
    const auto& in = pad->insets;
    s = " top=" + num(in.top) + " leading=" + num(in.leading) + " bottom=" + num(in.bottom) +
        " trailing=" + num(in.trailing);
  } else if (auto* fr = n.as<FixedFrameNode>()) {
    s = opt("width", fr->width) + opt("height", fr->height);
  } else if (auto* ff = n.as<FlexFrameNode>()) {
    const auto& l = ff->limits;
    s = opt("minWidth", l.minWidth) + opt("idealWidth", l.idealWidth) + opt("maxWidth", l.maxWidth) +
        opt("minHeight", l.minHeight) + opt("idealHeight", l.idealHeight) + opt("maxHeight", l.maxHeight) +
        " alignment=" + alignmentName(l.alignment);
  } else if (auto* fs = n.as<FixedSizeNode>()) {
    s = std::string(fs->horizontal ? " horizontal" : "") + (fs->vertical ? " vertical" : "");
  } else if (auto* pr = n.as<PriorityNode>()) {
    s = cat(" ", num(pr->priority));
  } else if (auto* op = n.as<OpacityNode>()) {
    s = cat(" ", num(op->opacity));
  } else if (auto* cs = n.as<ContentShapeNode>()) {
    s = cat(" ", cs->shape.describe());
  } else if (auto* c = n.as<ControlNode>()) {
    s = cat(" action=", quoted(c->action.description()));
    if (c->kind == ControlNode::Kind::toggle) s += std::string(" isOn=") + (c->isOn ? "true" : "false") + " title=" + quoted(c->title);
  } else if (auto* w = n.as<WidgetURLNode>()) {
    s = cat(" ", quoted(w->url));
  } else if (auto* a = n.as<AccessibilityNode>()) {
    if (a->element) {
      static const char* names[] = {"ignore", "combine", "contain"};
      s += std::string(" element=") + names[static_cast<int>(*a->element)];
    }
    if (a->label) s += cat(" label=", quoted(*a->label));
    if (a->value) s += cat(" value=", quoted(*a->value));
    if (a->traits.isButton) s += " +button";
    if (a->traits.isSelected) s += " +selected";
    if (a->hidden) s += " hidden";
  }
  return s;
}

void dump(const PlacedView& p, int depth, std::ostringstream& out) {
  const Node& n = *p.node;
  // An environment node prints no line, and its children take its depth instead of one deeper: a
  // text inside an environment node inside a stack at depth 1 prints at depth 2.
  bool shown = !n.as<EnvironmentNode>();
  if (shown) {
    out << std::string(static_cast<size_t>(depth) * 2, ' ');
    if (p.role == PlacedView::Role::background) out << "[background] ";
    if (p.role == PlacedView::Role::overlay) out << "[overlay] ";
    if (p.role == PlacedView::Role::mask) out << "[mask] ";
    if (p.role == PlacedView::Role::containerBackground) out << "[containerBackground] ";
    out << p.kind << " (" << num(p.frame.x) << ", " << num(p.frame.y) << ", " << num(p.frame.width) << ", "
        << num(p.frame.height) << ")" << properties(p) << "\n";
  }
  for (const PlacedView& c : p.children) dump(c, shown ? depth + 1 : depth, out);
}

}  // namespace

std::string layoutDump(const PlacedView& root) {
  std::ostringstream out;
  dump(root, 0, out);
  return out.str();
}

}  // namespace ui
