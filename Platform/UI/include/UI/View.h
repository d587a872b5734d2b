// Views: small immutable values that describe what to draw, built afresh for every draw.
//
// A `View` is a shared, immutable node of a view tree. The functions below make the primitive views
// (text, symbols, template images, shapes, colours, gradients, stacks, spacers, grids, controls) and
// every modifier returns a new view wrapping the one it is called on, so a tree reads as it is written:
// `Text("Off").font(Font::title3().withWeight(FontWeight::semibold)).padding(8)`. Copying a view copies a
// pointer. A composite view is a function returning a `View`, or a small struct with `View body() const`
// turned into a view by `makeView`.
//
// Main actor: bodies of composite views and the builders of `EnvironmentReader` are called on the main
// actor. `makeView` checks that it runs there; `EnvironmentReader` builders run during layout, which the
// caller runs on the main actor. The values themselves may be read from any thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Action.h"
#include "UI/Color.h"
#include "UI/Environment.h"
#include "UI/Font.h"
#include "UI/Geometry.h"
#include "UI/Shape.h"

namespace ui {

class AssetCatalog;

namespace detail {
struct Node;
}

enum class AccessibilityChildBehavior { ignore, combine, contain };

struct AccessibilityTraits {
  bool isButton = false;
  bool isSelected = false;
  bool isHeader = false;
  AccessibilityTraits operator|(const AccessibilityTraits& o) const {
    return {isButton || o.isButton, isSelected || o.isSelected, isHeader || o.isHeader};
  }
  static constexpr AccessibilityTraits button() { return {true, false, false}; }
  static constexpr AccessibilityTraits selected() { return {false, true, false}; }
  friend bool operator==(const AccessibilityTraits&, const AccessibilityTraits&) = default;
};

// A flexible frame's limits; an empty field is no limit. `infinity` as a maximum fills the proposal.
struct FlexFrame {
  std::optional<double> minWidth = {};
  std::optional<double> idealWidth = {};
  std::optional<double> maxWidth = {};
  std::optional<double> minHeight = {};
  std::optional<double> idealHeight = {};
  std::optional<double> maxHeight = {};
  Alignment alignment = Alignment::center();
};

class View {
 public:
  // An empty view: takes no space and draws nothing.
  View();
  // A colour filling the space it is offered.
  View(Color colour);  // NOLINT: a colour is a view
  // A gradient filling the space it is offered.
  View(LinearGradient gradient);  // NOLINT
  // A shape filled with the foreground style.
  View(Shape shape);  // NOLINT

  explicit View(std::shared_ptr<const detail::Node> node) : node_(std::move(node)) {}
  const std::shared_ptr<const detail::Node>& node() const { return node_; }

  // Layout modifiers.
  View padding(double length = 16) const { return padding(Edges::all, length); }
  View padding(Edges edges, double length) const;
  View padding(EdgeInsets insets) const;
  // A fixed frame: a given length is taken exactly; an empty one takes the child's.
  View frame(std::optional<double> width, std::optional<double> height,
             Alignment alignment = Alignment::center()) const;
  View frame(const FlexFrame& limits) const;
  View fixedSize(bool horizontal = true, bool vertical = true) const;
  View layoutPriority(double priority) const;
  View background(View content, Alignment alignment = Alignment::center()) const;
  View overlay(View content, Alignment alignment = Alignment::center()) const;
  // The widget's removable container background: drawn behind the view in full colour only.
  View containerBackground(View content) const;

  // Drawing modifiers.
  View opacity(double opacity) const;
  // Draws the view only where `mask` is opaque (its alpha is used).
  View mask(View mask, Alignment alignment = Alignment::center()) const;
  View foregroundStyle(ShapeStyle style) const;
  View widgetAccentable(bool accentable = true) const;

  // Text modifiers (they apply to every text below).
  View font(Font font) const;
  View fontWeight(FontWeight weight) const;
  View monospacedDigit() const;
  View lineLimit(std::optional<int> lines) const;
  View minimumScaleFactor(double factor) const;
  View multilineTextAlignment(TextAlignment alignment) const;

  // Environment modifiers.
  View redacted(RedactionReasons reasons) const;
  View privacySensitive(bool sensitive = true) const;
  View invalidatableContent(bool invalidatable = true) const;
  // Caps the dynamic type size below at `largest`.
  View dynamicTypeSizeAtMost(DynamicTypeSize largest) const;
  // Any other change, with a short description for dumps.
  View transformEnvironment(std::string description, std::function<void(EnvironmentValues&)> change) const;

  // Hit testing: the shape that answers clicks for the view, in its frame.
  View contentShape(Shape shape) const;

  // The URL the widget host opens for a click on the widget that no button, toggle or link takes. The
  // outermost one of a widget's content counts (see `widgetURL(const PlacedView&)`).
  View widgetURL(std::string url) const;

  // Accessibility.
  View accessibilityElement(AccessibilityChildBehavior children = AccessibilityChildBehavior::ignore) const;
  View accessibilityLabel(std::string label) const;
  View accessibilityValue(std::string value) const;
  View accessibilityAddTraits(AccessibilityTraits traits) const;
  View accessibilityHidden(bool hidden = true) const;

 private:
  std::shared_ptr<const detail::Node> node_;
};

// Text, drawn in the environment's font and foreground style.
View Text(std::string text);
// A system symbol by name, sized and weighted by the environment's font.
View Symbol(std::string name);
// A label: a symbol and a text side by side, as the platform's label style draws them.
View Label(std::string text, std::string symbolName);
// A template image of `catalog`, resizable, scaled to fit the space offered while keeping its aspect
// ratio, drawn as a mask in the foreground style.
View TemplateImage(std::shared_ptr<const AssetCatalog> catalog, std::string name);

// A shape drawn with a style.
View fill(Shape shape, ShapeStyle style);
View stroke(Shape shape, ShapeStyle style, StrokeStyle stroke = {});
// Stroked inside the shape's outline (insettable shapes): the whole line lies within the frame.
View strokeBorder(Shape shape, ShapeStyle style, double lineWidth = 1);

View HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> children);
inline View HStack(std::vector<View> children) { return HStack(VerticalAlignment::center, {}, std::move(children)); }
View VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> children);
inline View VStack(std::vector<View> children) { return VStack(HorizontalAlignment::center, {}, std::move(children)); }
View ZStack(Alignment alignment, std::vector<View> children);
inline View ZStack(std::vector<View> children) { return ZStack(Alignment::center(), std::move(children)); }
// Flexible space along its stack's axis; at least `minLength` (empty: the default spacing, 8).
View Spacer(std::optional<double> minLength = {});

// A stack layout chosen at run time: the same children laid out vertically or horizontally.
struct StackLayout {
  Axis axis = Axis::vertical;
  HorizontalAlignment horizontalAlignment = HorizontalAlignment::center;  // of a vertical stack
  VerticalAlignment verticalAlignment = VerticalAlignment::center;        // of a horizontal stack
  std::optional<double> spacing;
  static StackLayout vstack(HorizontalAlignment a = HorizontalAlignment::center, std::optional<double> s = {}) {
    return {Axis::vertical, a, VerticalAlignment::center, s};
  }
  static StackLayout hstack(VerticalAlignment a = VerticalAlignment::center, std::optional<double> s = {}) {
    return {Axis::horizontal, HorizontalAlignment::center, a, s};
  }
};
View AnyLayout(StackLayout layout, std::vector<View> children);

// A column of a vertical grid: flexible between `minimum` and `maximum`, `spacing` after it.
struct GridItem {
  double minimum = 10;
  double maximum = infinity;
  std::optional<double> spacing;  // empty: the default spacing, 8
};
// A grid of columns filled row by row; `spacing` is the gap between rows (empty: 8).
View LazyVGrid(std::vector<GridItem> columns, HorizontalAlignment alignment, std::optional<double> spacing,
               std::vector<View> children);

// The first child whose ideal size fits the space offered along `axes`, else the last.
View ViewThatFits(Axes axes, std::vector<View> children);

// Controls. A button or a toggle runs its action when clicked; a link opens its URL.
View Button(Action action, View label);
// `title` is the toggle's text label, for accessibility; `label` is what is drawn.
View Toggle(bool isOn, Action action, std::string title, View label);
View Link(std::string url, View label);

// A view built from the environment it is laid out in (on the main actor, during layout).
View EnvironmentReader(std::function<View(const EnvironmentValues&)> build);

// A composite view: anything with `View body() const`. Must be called on the main actor; throws
// std::logic_error elsewhere.
void requireMainActor();
template <class T>
View makeView(const T& view) {
  requireMainActor();
  return view.body();
}

}  // namespace ui
