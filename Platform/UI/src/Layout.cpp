/*
 * Turns a tree of view nodes into positioned frames by a two-step negotiation: a parent proposes a
 * size, the child answers with its own, and the parent then places it. An engine made for one call
 * does both steps, and placing asks for sizes again with the same inputs, so its frames agree with
 * the sizes its parents planned on. Sizes, derived environments and reader results are remembered
 * by node and environment address for that call. Sizing and placing handle the node kinds in
 * parallel branches, so a change to what one proposes to a child must be made in the other too.
 * The results are a tree of absolute frames, a bare size, or a URL found in a finished tree.
 */
#include "UI/Layout.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "RenderAssets.h"
#include "ViewNode.h"

namespace ui {

using namespace detail;

namespace {

using EnvPtr = std::shared_ptr<const EnvironmentValues>;

// Whether a view sits directly in a stack, and along which axis: spacers depend on it.
enum class StackContext { none, horizontal, vertical };

// These helpers let the stack code be written once for both axes: "along" is the direction in
// which children follow each other, "across" the other one.
double along(const Size& s, bool horizontal) { return horizontal ? s.width : s.height; }
double across(const Size& s, bool horizontal) { return horizontal ? s.height : s.width; }
std::optional<double> along(const ProposedSize& p, bool horizontal) { return horizontal ? p.width : p.height; }
std::optional<double> across(const ProposedSize& p, bool horizontal) { return horizontal ? p.height : p.width; }
ProposedSize make(bool horizontal, std::optional<double> major, std::optional<double> minor) {
  return horizontal ? ProposedSize{major, minor} : ProposedSize{minor, major};
}
Size makeSize(bool horizontal, double major, double minor) {
  return horizontal ? Size{major, minor} : Size{minor, major};
}

// Gives the distance from the outer leading edge to the inner one. It goes negative when the inner
// length is larger: centring 120 in 100 gives -10, so the content sticks out equally on both
// sides.
double offsetFor(HorizontalAlignment a, double outer, double inner) {
  switch (a) {
    case HorizontalAlignment::leading: return 0;
    case HorizontalAlignment::center: return (outer - inner) / 2;
    case HorizontalAlignment::trailing: return outer - inner;
  }
  return 0;
}
double offsetFor(VerticalAlignment a, double outer, double inner) {
  switch (a) {
    case VerticalAlignment::top: return 0;
    case VerticalAlignment::center: return (outer - inner) / 2;
    case VerticalAlignment::bottom: return outer - inner;
  }
  return 0;
}
Point aligned(Alignment a, Size outer, Size inner) {
  return {offsetFor(a.horizontal, outer.width, inner.width), offsetFor(a.vertical, outer.height, inner.height)};
}

// Folding a missing length into a plain double lets the key use defaulted equality and hash every
// field the same way.
double keyOf(std::optional<double> v) { return v ? *v : -1; }

// A 64-bit hash step: the value folded in, then mixed through (the finaliser of MurmurHash3).
uint64_t mixed(uint64_t seed, uint64_t value) {
  uint64_t h = seed ^ (value * 0x9e3779b97f4a7c15ULL);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Views and environments are told apart by address, not content, so a remembered entry is only
// found again if the very same object comes back.
uint64_t bitsOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }
// Equal lengths give equal bits: 0 and -0 are one.
uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v + 0.0); }

// What a size is remembered by during one layout: the view, its environment, the proposal (-1 for
// none) and its place in a stack.
struct SizeKey {
  // Raw pointers that own nothing: the objects must stay alive as long as the entry, or a new
  // object at the same address would find an old size.
  const Node* node;
  const EnvironmentValues* env;
  double width, height;
  StackContext ctx;
  bool operator==(const SizeKey&) const = default;
};

struct SizeKeyHash {
  // Each step hashes the previous result, so order counts: 100 by 50 and 50 by 100 do not fold to
  // the same input.
  size_t operator()(const SizeKey& k) const noexcept {
    uint64_t h = mixed(bitsOf(k.node), bitsOf(k.env));
    h = mixed(h, bitsOf(k.width));
    h = mixed(h, bitsOf(k.height));
    return mixed(h, static_cast<uint64_t>(k.ctx));
  }
};

// A view in an environment.
using NodeInEnv = std::pair<const Node*, const EnvironmentValues*>;

struct NodeInEnvHash {
  size_t operator()(const NodeInEnv& k) const noexcept {
    return mixed(bitsOf(k.first), bitsOf(k.second));
  }
};

// The outcome of sharing out a stack's length. The vectors run parallel to the children in source
// order, whatever order the lengths were handed out in, and the total includes the spacings.
struct StackPlan {
  std::vector<ProposedSize> proposals;
  std::vector<Size> sizes;
  std::vector<double> spacings;  // before each child
  Size total;
};

// Column and row positions are measured from the top left of the columns themselves, before any
// inset for alignment. The sizes are those of the children, which may be smaller than their cells.
struct GridPlan {
  std::vector<double> columnWidths, columnX;
  std::vector<double> rowHeights, rowY;
  std::vector<Size> sizes;
  Size total;
};

// Holds the memory of a single layout. The measurer is borrowed and must outlive the engine.
class Engine {
 public:
  // A widget's layout remembers several hundred sizes: room for them from the start.
  explicit Engine(TextMeasurer& measurer) : measurer_(measurer) { sizes_.reserve(1024); }

  // Remembering answers is what keeps nested stacks affordable: a stack with a given length asks
  // each child up to three times, so without it the work could triple with each level. The entry
  // is added only after the computation, which itself recurses into this map and may rehash it, so
  // no iterator is held across that call.
  Size size(const View& v, const EnvPtr& env, ProposedSize p, StackContext ctx = StackContext::none) {
    const SizeKey key{v.node().get(), env.get(), keyOf(p.width), keyOf(p.height), ctx};
    if (auto it = sizes_.find(key); it != sizes_.end()) return it->second;
    Size s = computeSize(v, env, p, ctx);
    sizes_.emplace(key, s);
    return s;
  }

  PlacedView place(const View& v, const EnvPtr& env, ProposedSize p, Point origin,
                   StackContext ctx = StackContext::none);

 private:
  Size computeSize(const View& v, const EnvPtr& env, ProposedSize p, StackContext ctx);
  EnvPtr derive(const Node& n, const EnvironmentNode& e, const EnvPtr& parent);
  const View& built(const Node& n, const ReaderNode& r, const EnvPtr& env);
  TextRequest textRequest(const TextNode& t, const EnvironmentValues& env, ProposedSize p) const;
  StackPlan planStack(const StackNode& s, const EnvPtr& env, ProposedSize p);
  GridPlan planGrid(const GridNode& g, const EnvPtr& env, ProposedSize p);
  size_t chooseFitting(const FitsNode& f, const EnvPtr& env, ProposedSize p);
  double priorityOf(const View& v);
  Size flexFrameSize(const FlexFrame& f, ProposedSize p, Size child) const;
  ProposedSize flexFrameProposal(const FlexFrame& f, ProposedSize p) const;

  TextMeasurer& measurer_;
  // Valid only while node and environment addresses stay unique; the two maps below help by
  // keeping the environments and views made during layout alive.
  std::unordered_map<SizeKey, Size, SizeKeyHash> sizes_;
  std::unordered_map<NodeInEnv, EnvPtr, NodeInEnvHash> envs_;
  std::unordered_map<NodeInEnv, View, NodeInEnvHash> built_;
};

// Copies the parent's values and lets the node change the copy, so siblings never see the change.
// Handing back the same object for the same node and parent matters beyond saving the copy: its
// address is part of the size key, so a fresh one would make the placing step miss every size
// below.
EnvPtr Engine::derive(const Node& n, const EnvironmentNode& e, const EnvPtr& parent) {
  auto key = std::make_pair(&n, parent.get());
  if (auto it = envs_.find(key); it != envs_.end()) return it->second;
  auto env = std::make_shared<EnvironmentValues>(*parent);
  e.change(*env);
  EnvPtr result = env;
  envs_.emplace(key, result);
  return result;
}

// Runs a reader's build once per environment. A second run could yield new nodes whose sizes are
// not yet known. The returned reference stays good while more entries are added, because an
// unordered_map does not move its elements when it rehashes.
const View& Engine::built(const Node& n, const ReaderNode& r, const EnvPtr& env) {
  auto key = std::make_pair(&n, env.get());
  if (auto it = built_.find(key); it != built_.end()) return it->second;
  return built_.emplace(key, r.build(*env)).first->second;
}

// Sizing and placing both go through here, so text is measured under the same limits each time. A
// missing or infinite proposal sets no limit on that axis, and a negative one becomes 0.
TextRequest Engine::textRequest(const TextNode& t, const EnvironmentValues& env, ProposedSize p) const {
  TextRequest r;
  r.text = t.text;
  r.font = resolve(env.font);
  if (p.width && std::isfinite(*p.width)) r.width = std::max(0.0, *p.width);
  if (p.height && std::isfinite(*p.height)) r.height = std::max(0.0, *p.height);
  r.lineLimit = env.lineLimit;
  r.minimumScaleFactor = env.minimumScaleFactor;
  r.alignment = env.multilineTextAlignment;
  return r;
}

// Walks down through wrappers until something settles the priority; the outermost priority
// modifier wins. A wrapper not listed below, such as padding or a frame, ends the search with 0,
// even if a priority sits inside it.
double Engine::priorityOf(const View& v) {
  const Node* n = v.node().get();
  while (n) {
    if (auto* pr = n->as<PriorityNode>()) return pr->priority;
    // Below every finite priority, so spacers share only what the other children leave over.
    if (n->as<SpacerNode>()) return -infinity;
    // Modifiers that do not lay out on their own pass their child's priority up.
    if (n->as<EnvironmentNode>() || n->as<AccessibilityNode>() || n->as<WidgetURLNode>() ||
        n->as<ContentShapeNode>() || n->as<OpacityNode>() || n->as<ControlNode>() || n->as<SecondaryNode>()) {
      n = n->child.node().get();
      continue;
    }
    break;
  }
  return 0;
}

// Decides each child's proposal and size along the stack. Spacing is taken off first, then
// children are served by priority and flexibility. The cross-axis proposal reaches every child
// unchanged.
StackPlan Engine::planStack(const StackNode& s, const EnvPtr& env, ProposedSize p) {
  const bool h = s.kind == StackNode::Kind::h;
  const StackContext ctx = h ? StackContext::horizontal : StackContext::vertical;
  const size_t n = s.children.size();
  StackPlan plan;
  plan.proposals.resize(n);
  plan.sizes.resize(n);
  plan.spacings.assign(n, 0);
  double spacingTotal = 0;
  // Starts at 1, so the first child has no gap before it and a stack of none or one has no spacing
  // at all.
  for (size_t i = 1; i < n; ++i) {
    plan.spacings[i] = s.spacing ? *s.spacing : defaultSpacing;
    spacingTotal += plan.spacings[i];
  }
  const std::optional<double> major = along(p, h);
  const std::optional<double> minor = across(p, h);

  // With no length to share out, each child is simply asked for its ideal length.
  if (!major) {
    for (size_t i = 0; i < n; ++i) {
      plan.proposals[i] = make(h, std::nullopt, minor);
      plan.sizes[i] = size(s.children[i], env, plan.proposals[i], ctx);
    }
  } else {
    // Group by priority, highest first; within a group least flexible first, in source order on ties.
    struct Entry {
      size_t index;
      double priority, minimum, flexibility;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < n; ++i) {
      // Two probes, at nothing and at infinity, show how far the child can stretch. The lower
      // answer also serves as the minimum held back for it while higher priorities are served.
      double lo = along(size(s.children[i], env, make(h, 0.0, minor), ctx), h);
      double hi = along(size(s.children[i], env, make(h, infinity, minor), ctx), h);
      double flex = hi - lo;
      // A child that is infinite even when offered 0 gives infinity minus infinity, which is NaN.
      // The sort needs a consistent order, which NaN comparisons would break.
      if (std::isnan(flex)) flex = infinity;
      entries.push_back({i, priorityOf(s.children[i]), lo, flex});
    }
    // Rigid children go first so that what they decline reaches the flexible ones. With 100 to
    // share, a fixed 20 is offered 50 and takes 20, and a shape then gets 80; the other way round
    // the shape would take 50 and 30 would stay unused.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.priority != b.priority) return a.priority > b.priority;
      return a.flexibility < b.flexibility;
    });
    double remaining = *major - spacingTotal;
    size_t g = 0;
    while (g < entries.size()) {
      size_t end = g;
      while (end < entries.size() && entries[end].priority == entries[g].priority) ++end;
      // Lower groups keep at least their minimum lengths.
      double reserved = 0;
      // With 100 left and a lower child whose minimum is 30, the higher group may share 70. If it
      // uses only 50, the lower child is later offered the remaining 50, not just its 30.
      for (size_t k = end; k < entries.size(); ++k) reserved += entries[k].minimum;
      double available = remaining - reserved;
      size_t count = end - g;
      // The share is worked out anew for each child from what is left: of 90 for three, the first
      // is offered 30; if it takes 10, the next is offered 80 / 2 = 40.
      for (size_t k = g; k < end; ++k, --count) {
        size_t i = entries[k].index;
        // Children may take more than they were offered, which can push the available length below
        // zero; later ones are then offered 0, not a negative length.
        double offer = std::max(0.0, available / static_cast<double>(count));
        plan.proposals[i] = make(h, offer, minor);
        plan.sizes[i] = size(s.children[i], env, plan.proposals[i], ctx);
        // One figure tracks this group's share, the other carries over to the next group without
        // this group's reserve taken off.
        available -= along(plan.sizes[i], h);
        remaining -= along(plan.sizes[i], h);
      }
      g = end;
    }
  }
  // Adds up what the children really took, so the stack may end up shorter or longer than its
  // proposal.
  double majorTotal = spacingTotal, minorTotal = 0;
  for (const Size& c : plan.sizes) {
    majorTotal += along(c, h);
    minorTotal = std::max(minorTotal, across(c, h));
  }
  plan.total = makeSize(h, majorTotal, minorTotal);
  return plan;
}

// Fixes the column widths first, then sizes each child at its column's width with no height
// proposed, so the tallest child sets the row's height.
GridPlan Engine::planGrid(const GridNode& g, const EnvPtr& env, ProposedSize p) {
  GridPlan plan;
  const size_t cols = g.columns.size();
  const size_t n = g.children.size();
  // Rounds up so that a partly filled last row counts: 7 children in 3 columns give (7 + 2) / 3 =
  // 3 rows.
  const size_t rows = (n + cols - 1) / cols;
  double spacingTotal = 0;
  // A column's spacing is the gap after it, so the last column's value is not used.
  for (size_t c = 0; c + 1 < cols; ++c) spacingTotal += g.columns[c].spacing ? *g.columns[c].spacing : defaultSpacing;
  plan.columnWidths.resize(cols);
  if (p.width) {
    double remaining = *p.width - spacingTotal;
    for (size_t c = 0; c < cols; ++c) {
      // Works from left to right, so what a limited column cannot take goes to those after it.
      // With 300 for three columns and a maximum of 50 on the first, the widths are 50, 125 and
      // 125 if the others allow it.
      double share = remaining / static_cast<double>(cols - c);
      // std::clamp requires its lower bound not to exceed the upper. Raising the upper bound to
      // the minimum ensures that, and makes the minimum win when the two conflict.
      plan.columnWidths[c] = std::clamp(share, g.columns[c].minimum, std::max(g.columns[c].minimum, g.columns[c].maximum));
      remaining -= plan.columnWidths[c];
    }
  } else {
    for (size_t c = 0; c < cols; ++c) {
      double widest = 0;
      // Without a proposed width, a column is as wide as its widest child's ideal width. Stepping
      // by the column count visits just the children in this column.
      for (size_t i = c; i < n; i += cols) widest = std::max(widest, size(g.children[i], env, {}).width);
      plan.columnWidths[c] = std::clamp(widest, g.columns[c].minimum, std::max(g.columns[c].minimum, g.columns[c].maximum));
    }
  }
  double x = 0;
  for (size_t c = 0; c < cols; ++c) {
    plan.columnX.push_back(x);
    x += plan.columnWidths[c] + (c + 1 < cols ? (g.columns[c].spacing ? *g.columns[c].spacing : defaultSpacing) : 0);
  }
  plan.sizes.resize(n);
  const double rowSpacing = g.spacing ? *g.spacing : defaultSpacing;
  double y = 0;
  for (size_t r = 0; r < rows; ++r) {
    double tallest = 0;
    for (size_t c = 0; c < cols && r * cols + c < n; ++c) {
      size_t i = r * cols + c;
      plan.sizes[i] = size(g.children[i], env, {plan.columnWidths[c], std::nullopt});
      tallest = std::max(tallest, plan.sizes[i].height);
    }
    if (r > 0) y += rowSpacing;
    plan.rowY.push_back(y);
    plan.rowHeights.push_back(tallest);
    y += tallest;
  }
  plan.total = {x, y};
  return plan;
}

// Returns the first child whose ideal size fits. Only the axes being tested are left unproposed
// and compared; an axis with no proposal counts as fitting. The small tolerance keeps rounding
// from rejecting an exact fit.
size_t Engine::chooseFitting(const FitsNode& f, const EnvPtr& env, ProposedSize p) {
  for (size_t i = 0; i < f.children.size(); ++i) {
    ProposedSize ideal{f.axes.horizontal ? std::nullopt : p.width, f.axes.vertical ? std::nullopt : p.height};
    Size s = size(f.children[i], env, ideal);
    bool fitsH = !f.axes.horizontal || !p.width || s.width <= *p.width + 1e-9;
    bool fitsV = !f.axes.vertical || !p.height || s.height <= *p.height + 1e-9;
    if (fitsH && fitsV) return i;
  }
  // When nothing fits, the last child is the fallback. The list must not be empty, or the
  // subtraction would wrap around; both callers test for that first.
  return f.children.size() - 1;
}

// What the child is offered: the proposal, or else the ideal length, held within the limits. With
// limits 50 and 80, 100 becomes 80 and 20 becomes 50. If neither is given, nothing is proposed
// even when limits exist. The maximum is applied last and so wins a conflict.
ProposedSize Engine::flexFrameProposal(const FlexFrame& f, ProposedSize p) const {
  auto axis = [](std::optional<double> proposed, std::optional<double> lo, std::optional<double> ideal,
                 std::optional<double> hi) -> std::optional<double> {
    if (!proposed) proposed = ideal;
    if (!proposed) return std::nullopt;
    double v = *proposed;
    if (lo) v = std::max(v, *lo);
    if (hi) v = std::min(v, *hi);
    return v;
  };
  return {axis(p.width, f.minWidth, f.idealWidth, f.maxWidth), axis(p.height, f.minHeight, f.idealHeight, f.maxHeight)};
}

Size Engine::flexFrameSize(const FlexFrame& f, ProposedSize p, Size child) const {
  // At least the minimum, at most the maximum: a minimum takes the proposal when the child is larger, a
  // maximum when the child is smaller; with neither the child decides.
  auto axis = [](std::optional<double> proposed, std::optional<double> lo, std::optional<double> ideal,
                 std::optional<double> hi, double childLength) {
    if (!proposed) proposed = ideal;
    double result = childLength;
    // With a minimum of 50 and a proposal of 100, a child of 120 gives a frame of 100 and a child
    // of 30 gives 50.
    if (lo) result = std::max(*lo, proposed ? std::min(result, *proposed) : result);
    // An infinite maximum makes the frame fill its proposal: a child of 40 offered 200 gives 200.
    if (hi) result = std::min(*hi, proposed ? std::max(result, *proposed) : result);
    return result;
  };
  return {axis(p.width, f.minWidth, f.idealWidth, f.maxWidth, child.width),
          axis(p.height, f.minHeight, f.idealHeight, f.maxHeight, child.height)};
}

// Scales by the tighter of the two ratios, keeping the proportions: 200 by 100 offered 100 by 100
// becomes 100 by 50. It enlarges as well as shrinks. An axis that is missing, infinite or zero in
// the image sets no ratio; with none at all the image keeps its own size.
Size imageFit(Size intrinsic, ProposedSize p) {
  std::optional<double> scale;
  if (p.width && std::isfinite(*p.width) && intrinsic.width > 0) scale = *p.width / intrinsic.width;
  if (p.height && std::isfinite(*p.height) && intrinsic.height > 0) {
    double s = *p.height / intrinsic.height;
    scale = scale ? std::min(*scale, s) : s;
  }
  if (!scale) return intrinsic;
  return {intrinsic.width * *scale, intrinsic.height * *scale};
}

// Works out an answer without consulting the memory for this view itself; children are asked
// through size(), which does.
Size Engine::computeSize(const View& v, const EnvPtr& env, ProposedSize p, StackContext ctx) {
  const Node& n = *v.node();
  if (n.as<EmptyNode>()) return {};
  if (auto* t = n.as<TextNode>()) return measurer_.measure(textRequest(*t, *env, p)).size;
  if (auto* s = n.as<SymbolNode>()) return symbolSize(s->name, resolve(env->font));
  if (auto* im = n.as<ImageNode>()) return imageFit(imageSize(im->catalog.get(), im->name), p);
  // Shapes accept any offer, even an infinite one, which makes them fully flexible in a stack.
  if (n.as<ShapeNode>()) return {p.width.value_or(10), p.height.value_or(10)};
  if (auto* sp = n.as<SpacerNode>()) {
    double minimum = sp->minLength ? std::max(0.0, *sp->minLength) : defaultSpacing;
    // Inside a stack a spacer never goes below its minimum: with 20, an offer of 5 gives 20 and an
    // offer of 50 gives 50. Across the stack it takes nothing, so it cannot widen it.
    auto grow = [&](std::optional<double> offer) { return std::max(offer.value_or(minimum), minimum); };
    if (ctx == StackContext::horizontal) return {grow(p.width), 0};
    if (ctx == StackContext::vertical) return {0, grow(p.height)};
    return {p.width.value_or(minimum), p.height.value_or(minimum)};
  }
  if (auto* st = n.as<StackNode>()) {
    if (st->kind != StackNode::Kind::z) return planStack(*st, env, p).total;
    Size total;
    // Layers do not compete for space: each is offered the whole proposal, and the stack is as
    // large as the widest and the tallest of them.
    for (const View& c : st->children) {
      Size s = size(c, env, p);
      total = {std::max(total.width, s.width), std::max(total.height, s.height)};
    }
    return total;
  }
  if (auto* g = n.as<GridNode>()) {
    GridPlan plan = planGrid(*g, env, p);
    // The grid claims the full proposed width even when its columns stop short; placing then
    // aligns the columns within it. Height follows the rows alone.
    return {p.width ? std::max(*p.width, plan.total.width) : plan.total.width, plan.total.height};
  }
  if (auto* f = n.as<FitsNode>()) {
    if (f->children.empty()) return {};
    // The fit was tested at the ideal size, but the chosen child is now sized with the real
    // proposal.
    return size(f->children[chooseFitting(*f, env, p)], env, p);
  }
  if (auto* r = n.as<ReaderNode>()) return size(built(n, *r, env), env, p, ctx);
  if (auto* e = n.as<EnvironmentNode>()) return size(n.child, derive(n, *e, env), p, ctx);
  if (auto* pad = n.as<PaddingNode>()) {
    const EdgeInsets& in = pad->insets;
    auto shrink = [](std::optional<double> v, double by) -> std::optional<double> {
      if (!v) return v;
      return std::max(0.0, *v - by);
    };
    // The child is offered what the insets leave, never below 0, and the insets are added back
    // afterwards. Offered 10 with insets of 8 and 8, a child that takes 0 still yields 16.
    Size c = size(n.child, env, {shrink(p.width, in.leading + in.trailing), shrink(p.height, in.top + in.bottom)});
    return {std::max(0.0, c.width + in.leading + in.trailing), std::max(0.0, c.height + in.top + in.bottom)};
  }
  if (auto* fr = n.as<FixedFrameNode>()) {
    // With both lengths fixed the answer does not depend on the child, so it is not asked here.
    if (fr->width && fr->height) return {*fr->width, *fr->height};
    Size c = size(n.child, env, {fr->width ? fr->width : p.width, fr->height ? fr->height : p.height});
    return {fr->width.value_or(c.width), fr->height.value_or(c.height)};
  }
  if (auto* ff = n.as<FlexFrameNode>()) {
    Size c = size(n.child, env, flexFrameProposal(ff->limits, p));
    return flexFrameSize(ff->limits, p, c);
  }
  if (auto* fs = n.as<FixedSizeNode>()) {
    // Withdrawing the proposal on an axis makes the child answer with its ideal length there,
    // whatever space the parent has.
    return size(n.child, env, {fs->horizontal ? std::nullopt : p.width, fs->vertical ? std::nullopt : p.height});
  }
  // Everything else takes its child's size.
  bool passesContext = n.as<PriorityNode>() || n.as<AccessibilityNode>() || n.as<WidgetURLNode>();
  // Decides whether a spacer below still knows its stack's axis. Under a wrapper that drops it,
  // such as opacity, a spacer is sized as if outside any stack and takes space on both axes.
  // Placing applies the same test.
  return size(n.child, env, p, passesContext ? ctx : StackContext::none);
}

// std::visit needs an overload for every alternative the node can hold, so a new node type does
// not compile until it is named here.
std::string kindOf(const Node& n) {
  struct Visitor {
    std::string operator()(const EmptyNode&) const { return "Empty"; }
    std::string operator()(const TextNode&) const { return "Text"; }
    std::string operator()(const SymbolNode&) const { return "Symbol"; }
    std::string operator()(const ImageNode&) const { return "Image"; }
    std::string operator()(const ShapeNode& s) const {
      return s.paint == ShapeNode::Paint::fill ? "Fill" : s.paint == ShapeNode::Paint::stroke ? "Stroke" : "StrokeBorder";
    }
    std::string operator()(const StackNode& s) const {
      return s.kind == StackNode::Kind::h ? "HStack" : s.kind == StackNode::Kind::v ? "VStack" : "ZStack";
    }
    std::string operator()(const SpacerNode&) const { return "Spacer"; }
    std::string operator()(const GridNode&) const { return "LazyVGrid"; }
    std::string operator()(const FitsNode&) const { return "ViewThatFits"; }
    // Does not show up in a placed tree, because placing puts the built view in the reader's
    // position.
    std::string operator()(const ReaderNode&) const { return "reader"; }
    std::string operator()(const PaddingNode&) const { return "padding"; }
    std::string operator()(const FixedFrameNode&) const { return "frame"; }
    std::string operator()(const FlexFrameNode&) const { return "flexFrame"; }
    std::string operator()(const FixedSizeNode&) const { return "fixedSize"; }
    std::string operator()(const PriorityNode&) const { return "layoutPriority"; }
    std::string operator()(const SecondaryNode& s) const {
      switch (s.kind) {
        case SecondaryNode::Kind::background: return "background";
        case SecondaryNode::Kind::overlay: return "overlay";
        case SecondaryNode::Kind::mask: return "mask";
        case SecondaryNode::Kind::containerBackground: return "containerBackground";
      }
      return "secondary";
    }
    std::string operator()(const OpacityNode&) const { return "opacity"; }
    std::string operator()(const EnvironmentNode&) const { return "environment"; }
    std::string operator()(const ContentShapeNode&) const { return "contentShape"; }
    std::string operator()(const ControlNode& c) const {
      return c.kind == ControlNode::Kind::button ? "Button" : c.kind == ControlNode::Kind::toggle ? "Toggle" : "Link";
    }
    std::string operator()(const AccessibilityNode&) const { return "accessibility"; }
    std::string operator()(const WidgetURLNode&) const { return "widgetURL"; }
  };
  return std::visit(Visitor{}, n.value);
}

// Recurses depth first, giving absolute positions. The proposal and context must be those the
// parent used when sizing this view, or the frame would not match the room set aside for it.
PlacedView Engine::place(const View& v, const EnvPtr& env, ProposedSize p, Point origin, StackContext ctx) {
  const Node& n = *v.node();
  Size mine = size(v, env, p, ctx);
  PlacedView out;
  out.kind = kindOf(n);
  out.frame = {origin.x, origin.y, mine.width, mine.height};
  out.environment = env;
  out.node = v.node();

  // The stack context falls back to none, so a branch whose child should still know its axis has
  // to pass it on.
  auto child = [&](const View& c, const EnvPtr& e, ProposedSize cp, Point at, StackContext cctx = StackContext::none) {
    out.children.push_back(place(c, e, cp, at, cctx));
    return &out.children.back();
  };

  if (auto* t = n.as<TextNode>()) {
    out.textRequest = textRequest(*t, *env, p);
    // The size memory holds only width and height, so the text is measured again to keep the full
    // result.
    out.text = measurer_.measure(*out.textRequest);
  } else if (auto* st = n.as<StackNode>()) {
    if (st->kind == StackNode::Kind::z) {
      for (const View& c : st->children) {
        Size s = size(c, env, p);
        Point off = aligned(st->alignment, mine, s);
        child(c, env, p, {origin.x + off.x, origin.y + off.y});
      }
    } else {
      const bool h = st->kind == StackNode::Kind::h;
      // The plan is drawn up again, but with the same inputs, so the children's sizes come from
      // memory.
      StackPlan plan = planStack(*st, env, p);
      double cursor = 0;
      for (size_t i = 0; i < st->children.size(); ++i) {
        // The gap comes before the child and its length after: sizes 20 and 30 with a spacing of 8
        // start at 0 and 28.
        cursor += plan.spacings[i];
        const Size& s = plan.sizes[i];
        Point at = h ? Point{origin.x + cursor, origin.y + offsetFor(st->alignment.vertical, mine.height, s.height)}
                     : Point{origin.x + offsetFor(st->alignment.horizontal, mine.width, s.width), origin.y + cursor};
        child(st->children[i], env, plan.proposals[i], at, h ? StackContext::horizontal : StackContext::vertical);
        cursor += along(s, h);
      }
    }
  } else if (auto* g = n.as<GridNode>()) {
    GridPlan plan = planGrid(*g, env, p);
    // Moves all columns together when the grid is wider than they are: 300 around 200, centred,
    // gives 50.
    double inset = offsetFor(g->alignment, mine.width, plan.total.width);
    const size_t cols = g->columns.size();
    for (size_t i = 0; i < g->children.size(); ++i) {
      // Children fill row by row: with 3 columns, index 7 lands in row 2, column 1, counting from
      // 0.
      size_t r = i / cols, c = i % cols;
      Size cell{plan.columnWidths[c], plan.rowHeights[r]};
      // The grid's alignment places a child sideways in its cell; vertically it is centred in the
      // row.
      Point off = aligned(Alignment{g->alignment, VerticalAlignment::center}, cell, plan.sizes[i]);
      child(g->children[i], env, {plan.columnWidths[c], std::nullopt},
            {origin.x + inset + plan.columnX[c] + off.x, origin.y + plan.rowY[r] + off.y});
    }
  } else if (auto* f = n.as<FitsNode>()) {
    if (!f->children.empty()) child(f->children[chooseFitting(*f, env, p)], env, p, origin);
  } else if (auto* r = n.as<ReaderNode>()) {
    // Replaces everything set so far, so a reader adds no level to the tree: kind, node and frame
    // are those of the view it built.
    out = place(built(n, *r, env), env, p, origin, ctx);
  } else if (auto* e = n.as<EnvironmentNode>()) {
    // Only the child carries the changed environment; this node's own entry keeps the one it was
    // given.
    child(n.child, derive(n, *e, env), p, origin, ctx);
  } else if (auto* pad = n.as<PaddingNode>()) {
    const EdgeInsets& in = pad->insets;
    auto shrink = [](std::optional<double> v, double by) -> std::optional<double> {
      if (!v) return v;
      return std::max(0.0, *v - by);
    };
    child(n.child, env, {shrink(p.width, in.leading + in.trailing), shrink(p.height, in.top + in.bottom)},
          {origin.x + in.leading, origin.y + in.top});
  } else if (auto* fr = n.as<FixedFrameNode>()) {
    ProposedSize cp{fr->width ? fr->width : p.width, fr->height ? fr->height : p.height};
    // The child keeps its own size even if it is larger than the frame, in which case the offset
    // may be negative and it extends past the edges.
    Point off = aligned(fr->alignment, mine, size(n.child, env, cp));
    child(n.child, env, cp, {origin.x + off.x, origin.y + off.y});
  } else if (auto* ff = n.as<FlexFrameNode>()) {
    ProposedSize cp = flexFrameProposal(ff->limits, p);
    Point off = aligned(ff->limits.alignment, mine, size(n.child, env, cp));
    child(n.child, env, cp, {origin.x + off.x, origin.y + off.y});
  } else if (auto* fs = n.as<FixedSizeNode>()) {
    child(n.child, env, {fs->horizontal ? std::nullopt : p.width, fs->vertical ? std::nullopt : p.height}, origin);
  } else if (auto* sec = n.as<SecondaryNode>()) {
    // The primary view alone sets the size. The secondary is offered exactly that and aligned
    // within it, so it cannot affect the layout around it, even if it turns out larger.
    PlacedView primary = place(n.child, env, p, origin);
    ProposedSize cp{mine.width, mine.height};
    Point off = aligned(sec->alignment, mine, size(sec->content, env, cp));
    PlacedView secondary = place(sec->content, env, cp, {origin.x + off.x, origin.y + off.y});
    // Position in the list matters as well as the role: backgrounds come before the primary view,
    // overlays and masks after it.
    switch (sec->kind) {
      case SecondaryNode::Kind::background:
      case SecondaryNode::Kind::containerBackground:
        secondary.role = sec->kind == SecondaryNode::Kind::background ? PlacedView::Role::background
                                                                      : PlacedView::Role::containerBackground;
        out.children.push_back(std::move(secondary));
        out.children.push_back(std::move(primary));
        break;
      case SecondaryNode::Kind::overlay:
        secondary.role = PlacedView::Role::overlay;
        out.children.push_back(std::move(primary));
        out.children.push_back(std::move(secondary));
        break;
      case SecondaryNode::Kind::mask:
        secondary.role = PlacedView::Role::mask;
        out.children.push_back(std::move(primary));
        out.children.push_back(std::move(secondary));
        break;
    }
  } else if (n.child.node()) {
    bool passesContext = n.as<PriorityNode>() || n.as<AccessibilityNode>() || n.as<WidgetURLNode>();
    child(n.child, env, p, origin, passesContext ? ctx : StackContext::none);
  }
  return out;
}

}  // namespace

// Each call starts with an empty engine, so nothing is remembered between layouts. The environment
// is copied into shared ownership because the placed views keep hold of it after the engine is
// gone.
PlacedView layout(const View& view, ProposedSize proposal, const EnvironmentValues& environment,
                  TextMeasurer& measurer) {
  requireMainActor();
  Engine engine(measurer);
  auto env = std::make_shared<const EnvironmentValues>(environment);
  return engine.place(view, env, proposal, {0, 0});
}

std::optional<std::string> widgetURL(const PlacedView& root) {
  if (root.node) {
    if (auto* w = root.node->as<WidgetURLNode>()) return w->url;
  }
  // Breadth first: the outermost modifier wins over any deeper one.
  std::vector<const PlacedView*> level{&root};
  while (!level.empty()) {
    // Children are tested as they are collected, so a whole level is searched before any deeper
    // one; within a level the earlier one wins.
    std::vector<const PlacedView*> next;
    for (const PlacedView* p : level) {
      for (const PlacedView& c : p->children) {
        if (c.node) {
          if (auto* w = c.node->as<WidgetURLNode>()) return w->url;
        }
        next.push_back(&c);
      }
    }
    level = std::move(next);
  }
  return std::nullopt;
}

// Answers with the size that layout would give the root for the same input, without building the
// placed tree.
Size sizeThatFits(const View& view, ProposedSize proposal, const EnvironmentValues& environment,
                  TextMeasurer& measurer) {
  requireMainActor();
  Engine engine(measurer);
  auto env = std::make_shared<const EnvironmentValues>(environment);
  return engine.size(view, env, proposal);
}

}  // namespace ui
