/*
 * Builds the tree of nodes that describes a user interface; nothing is measured or drawn here. A
 * modifier wraps the view it is called on as the child of a new node and returns that, so the
 * original view is unchanged and may be used in several trees. Containers instead keep their
 * children inside the node's value, after dropping empty ones. Modifiers for text, style and
 * redaction store a function that edits the environment, to be run later by whoever walks the
 * tree. Nodes are const once made, so a different state needs a newly built tree.
 */
#include "UI/View.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "AppKit/MainActor.h"
#include "ViewNode.h"

namespace ui {

using namespace detail;

namespace {

// A view with a null node, which marks the end of a chain. It is not the same as View(), which
// holds a real EmptyNode, so code that follows children must test for null.
const View kNoChild{std::shared_ptr<const Node>()};

// Leaves and containers leave out the child, while modifiers pass the view they wrap.
View make(NodeValue value, View child = kNoChild) {
  return View(std::make_shared<const Node>(Node{std::move(value), std::move(child)}));
}

// The change is only stored here and runs after the modifier has returned, which is why the
// callers' lambdas capture their arguments by value.
View environment(const View& child, std::string description, std::function<void(EnvironmentValues&)> change) {
  return make(EnvironmentNode{std::move(description), std::move(change)}, child);
}

// Keeps the order of the children and looks only at each one's outermost node. View() is dropped,
// but View() with padding stays, because its outermost node is then a PaddingNode.
std::vector<View> withoutEmpty(std::vector<View> children) {
  std::vector<View> kept;
  kept.reserve(children.size());
  for (auto& c : children) {
    if (c.node() && !c.node()->as<EmptyNode>()) kept.push_back(std::move(c));
  }
  return kept;
}

}  // namespace

// The empty node's own child is spelled as a null view: writing View() there would enter this
// constructor again while its static is still being initialised.
View::View() {
  // One empty node serves every empty view: it is immutable.
  static const auto empty = std::make_shared<const Node>(Node{EmptyNode{}, View(std::shared_ptr<const Node>())});
  node_ = empty;
}
View::View(Color colour) : View(fill(Shape::rectangle(), std::move(colour))) {}
View::View(LinearGradient gradient) : View(fill(Shape::rectangle(), std::move(gradient))) {}
// Unlike fill(), this names no style, so the node keeps its default one.
View::View(Shape shape) : View(make(ShapeNode{std::move(shape), {}, ShapeNode::Paint::fill, {}})) {}

View View::padding(Edges edges, double length) const {
  // Edges is a set of bits. With top and leading set and a length of 8, those two insets become 8
  // and the others keep EdgeInsets' defaults.
  auto e = static_cast<unsigned>(edges);
  EdgeInsets in;
  if (e & static_cast<unsigned>(Edges::top)) in.top = length;
  if (e & static_cast<unsigned>(Edges::leading)) in.leading = length;
  if (e & static_cast<unsigned>(Edges::bottom)) in.bottom = length;
  if (e & static_cast<unsigned>(Edges::trailing)) in.trailing = length;
  return padding(in);
}
View View::padding(EdgeInsets insets) const { return make(PaddingNode{insets}, *this); }

View View::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) const {
  // Negative or non-finite lengths are ignored, as the platform does.
  auto valid = [](std::optional<double> v) -> std::optional<double> {
    // Each length is judged alone: a width of -5 with a height of 40 leaves only the height fixed.
    // Zero is kept. NaN needs the isfinite test, since it does not compare as less than 0.
    if (v && (!std::isfinite(*v) || *v < 0)) return std::nullopt;
    return v;
  };
  return make(FixedFrameNode{valid(width), valid(height), alignment}, *this);
}
View View::frame(const FlexFrame& limits) const { return make(FlexFrameNode{limits}, *this); }
View View::fixedSize(bool horizontal, bool vertical) const { return make(FixedSizeNode{horizontal, vertical}, *this); }
View View::layoutPriority(double priority) const { return make(PriorityNode{priority}, *this); }
// The node has two subtrees: this view as its child and the content in its value. Overlay,
// container background and mask share this form and differ in their kind.
View View::background(View content, Alignment alignment) const {
  return make(SecondaryNode{SecondaryNode::Kind::background, std::move(content), alignment}, *this);
}
View View::overlay(View content, Alignment alignment) const {
  return make(SecondaryNode{SecondaryNode::Kind::overlay, std::move(content), alignment}, *this);
}
View View::containerBackground(View content) const {
  return make(SecondaryNode{SecondaryNode::Kind::containerBackground, std::move(content), Alignment::center()}, *this);
}
View View::mask(View mask, Alignment alignment) const {
  return make(SecondaryNode{SecondaryNode::Kind::mask, std::move(mask), alignment}, *this);
}
View View::opacity(double opacity) const { return make(OpacityNode{opacity}, *this); }

View View::foregroundStyle(ShapeStyle style) const {
  return environment(*this, "foregroundStyle", [style](EnvironmentValues& e) { e.foregroundStyle = style; });
}
View View::widgetAccentable(bool accentable) const {
  return environment(*this, "widgetAccentable", [accentable](EnvironmentValues& e) { e.widgetAccentable = accentable; });
}
View View::font(Font font) const {
  // Replaces the whole font, weight and digit style included, whereas fontWeight and
  // monospacedDigit edit one field of the font already there. The order in which the changes run
  // therefore matters.
  return environment(*this, "font", [font](EnvironmentValues& e) { e.font = font; });
}
View View::fontWeight(FontWeight weight) const {
  return environment(*this, "fontWeight", [weight](EnvironmentValues& e) { e.font.weight = weight; });
}
View View::monospacedDigit() const {
  return environment(*this, "monospacedDigit", [](EnvironmentValues& e) { e.font.monospacedDigit = true; });
}
// An absent limit is stored too, so passing nullopt lifts a limit already in the environment.
View View::lineLimit(std::optional<int> lines) const {
  return environment(*this, "lineLimit", [lines](EnvironmentValues& e) { e.lineLimit = lines; });
}
View View::minimumScaleFactor(double factor) const {
  // A factor of 0 becomes 0.01 and 1.5 becomes 1, so this modifier cannot ask for text of no size
  // or for enlarged text.
  return environment(*this, "minimumScaleFactor",
                     [factor](EnvironmentValues& e) { e.minimumScaleFactor = std::clamp(factor, 0.01, 1.0); });
}
View View::multilineTextAlignment(TextAlignment alignment) const {
  return environment(*this, "multilineTextAlignment",
                     [alignment](EnvironmentValues& e) { e.multilineTextAlignment = alignment; });
}
View View::redacted(RedactionReasons reasons) const {
  // Reasons add up down the tree.
  return environment(*this, "redacted", [reasons](EnvironmentValues& e) {
    // Passing false leaves a flag as it was, so an inner call cannot lift a redaction already set.
    e.redactionReasons.placeholder |= reasons.placeholder;
    e.redactionReasons.privacy |= reasons.privacy;
  });
}
View View::privacySensitive(bool sensitive) const {
  return environment(*this, "privacySensitive", [sensitive](EnvironmentValues& e) { e.privacySensitive = sensitive; });
}
View View::invalidatableContent(bool invalidatable) const {
  return environment(*this, "invalidatableContent",
                     [invalidatable](EnvironmentValues& e) { e.invalidatableContent = invalidatable; });
}
View View::dynamicTypeSizeAtMost(DynamicTypeSize largest) const {
  return environment(*this, "dynamicTypeSize", [largest](EnvironmentValues& e) {
    // Only ever lowers the size, so of several nested caps the smallest wins, whatever their
    // order.
    if (e.dynamicTypeSize > largest) e.dynamicTypeSize = largest;
  });
}
View View::transformEnvironment(std::string description, std::function<void(EnvironmentValues&)> change) const {
  return environment(*this, std::move(description), std::move(change));
}
View View::contentShape(Shape shape) const { return make(ContentShapeNode{std::move(shape)}, *this); }

View View::widgetURL(std::string url) const { return make(WidgetURLNode{std::move(url)}, *this); }

// Sets one field and leaves the others at their defaults, as the accessibility modifiers below do.
// Chained calls give nested nodes, not one combined node.
View View::accessibilityElement(AccessibilityChildBehavior children) const {
  AccessibilityNode a;
  a.element = children;
  return make(a, *this);
}
View View::accessibilityLabel(std::string label) const {
  AccessibilityNode a;
  a.label = std::move(label);
  return make(a, *this);
}
View View::accessibilityValue(std::string value) const {
  AccessibilityNode a;
  a.value = std::move(value);
  return make(a, *this);
}
View View::accessibilityAddTraits(AccessibilityTraits traits) const {
  AccessibilityNode a;
  a.traits = traits;
  return make(a, *this);
}
View View::accessibilityHidden(bool hidden) const {
  AccessibilityNode a;
  a.hidden = hidden;
  return make(a, *this);
}

View Text(std::string text) { return make(TextNode{std::move(text)}); }
View Symbol(std::string name) { return make(SymbolNode{std::move(name)}); }
View Label(std::string text, std::string symbolName) {
  // The title says what the label says; the symbol beside it is decoration.
  return HStack(VerticalAlignment::center, 4, {Symbol(std::move(symbolName)).accessibilityHidden(), Text(std::move(text))});
}
// The node shares ownership of the catalog, so the catalog lives at least as long as the view. The
// name is not looked up here.
View TemplateImage(std::shared_ptr<const AssetCatalog> catalog, std::string name) {
  return make(ImageNode{std::move(catalog), std::move(name)});
}

View fill(Shape shape, ShapeStyle style) { return make(ShapeNode{std::move(shape), std::move(style), ShapeNode::Paint::fill, {}}); }
View stroke(Shape shape, ShapeStyle style, StrokeStyle stroke) {
  return make(ShapeNode{std::move(shape), std::move(style), ShapeNode::Paint::stroke, stroke});
}
View strokeBorder(Shape shape, ShapeStyle style, double lineWidth) {
  // Checked while the tree is built, so the error reaches the caller who chose the shape.
  if (!shape.isInsettable()) throw std::invalid_argument("strokeBorder needs a shape that can be inset");
  StrokeStyle s;
  s.lineWidth = lineWidth;
  return make(ShapeNode{std::move(shape), std::move(style), ShapeNode::Paint::strokeBorder, s});
}

View HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> children) {
  // StackNode holds an alignment for both axes; the half the caller does not give is set to
  // centre. VStack does the same the other way round.
  Alignment a{HorizontalAlignment::center, alignment};
  return make(StackNode{StackNode::Kind::h, a, spacing, withoutEmpty(std::move(children))});
}
View VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> children) {
  Alignment a{alignment, VerticalAlignment::center};
  return make(StackNode{StackNode::Kind::v, a, spacing, withoutEmpty(std::move(children))});
}
View ZStack(Alignment alignment, std::vector<View> children) {
  return make(StackNode{StackNode::Kind::z, alignment, {}, withoutEmpty(std::move(children))});
}
View Spacer(std::optional<double> minLength) { return make(SpacerNode{minLength}); }
// Gives the same node as calling VStack or HStack directly. The layout's alignment for the other
// axis is ignored.
View AnyLayout(StackLayout layout, std::vector<View> children) {
  return layout.axis == Axis::vertical ? VStack(layout.horizontalAlignment, layout.spacing, std::move(children))
                                       : HStack(layout.verticalAlignment, layout.spacing, std::move(children));
}
View LazyVGrid(std::vector<GridItem> columns, HorizontalAlignment alignment, std::optional<double> spacing,
               std::vector<View> children) {
  if (columns.empty()) throw std::invalid_argument("a grid needs at least one column");
  // A dropped child holds no cell: of three children with an empty one in the middle, the grid
  // receives two.
  return make(GridNode{std::move(columns), alignment, spacing, withoutEmpty(std::move(children))});
}
View ViewThatFits(Axes axes, std::vector<View> children) {
  // Empty children are dropped here too, so View() cannot be offered as a last choice.
  return make(FitsNode{axes, withoutEmpty(std::move(children))});
}

View Button(Action action, View label) {
  // The label is the node's child and is not filtered, so an empty label stays. The false and the
  // empty title are fields that Toggle fills in.
  return make(ControlNode{ControlNode::Kind::button, std::move(action), false, {}}, std::move(label));
}
// The node records isOn as it is now; showing a changed state takes a new view.
View Toggle(bool isOn, Action action, std::string title, View label) {
  return make(ControlNode{ControlNode::Kind::toggle, std::move(action), isOn, std::move(title)}, std::move(label));
}
View Link(std::string url, View label) {
  return make(ControlNode{ControlNode::Kind::link, Action::openURL(std::move(url)), false, {}}, std::move(label));
}
View EnvironmentReader(std::function<View(const EnvironmentValues&)> build) {
  // An empty std::function would otherwise throw only when the builder is called, far from the
  // code that passed it.
  if (!build) throw std::invalid_argument("an environment reader needs a builder");
  return make(ReaderNode{std::move(build)});
}

// A guard for code about to build a view body; the factories and modifiers above do not check the
// thread themselves.
void requireMainActor() {
  if (!ak::MainActor::isCurrent()) throw std::logic_error("view bodies are built on the main actor");
}

}  // namespace ui
