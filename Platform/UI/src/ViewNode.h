// The nodes behind `View`: one struct per kind of view, held in a variant.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "UI/View.h"

namespace ui::detail {

struct TextNode {
  std::string text;
};
struct SymbolNode {
  std::string name;
};
struct ImageNode {
  // Shared ownership keeps the catalog alive for as long as a node refers to it.
  std::shared_ptr<const AssetCatalog> catalog;
  std::string name;
};
struct ShapeNode {
  enum class Paint { fill, stroke, strokeBorder };
  Shape shape;
  std::optional<ShapeStyle> style;  // empty: the foreground style
  Paint paint = Paint::fill;
  StrokeStyle stroke;
};
struct EmptyNode {};
struct StackNode {
  enum class Kind { h, v, z } kind;
  Alignment alignment;
  std::optional<double> spacing;
  std::vector<View> children;
};
struct SpacerNode {
  std::optional<double> minLength;
};
struct GridNode {
  std::vector<GridItem> columns;
  HorizontalAlignment alignment;
  std::optional<double> spacing;
  std::vector<View> children;
};
struct FitsNode {
  Axes axes;
  std::vector<View> children;
};
struct ReaderNode {
  // The subtree does not exist until this is called with the environment's values, so a walk over
  // the nodes cannot descend into it without them.
  std::function<View(const EnvironmentValues&)> build;
};

// Modifiers: each wraps exactly one child.
struct PaddingNode {
  EdgeInsets insets;
};
struct FixedFrameNode {
  std::optional<double> width, height;
  Alignment alignment;
};
struct FlexFrameNode {
  FlexFrame limits;
};
struct FixedSizeNode {
  bool horizontal, vertical;
};
struct PriorityNode {
  double priority;
};
struct SecondaryNode {
  enum class Kind { background, overlay, mask, containerBackground } kind;
  // The second view of this modifier; the view it modifies is the node's child, so a walk has to
  // visit both.
  View content;
  Alignment alignment;
};
struct OpacityNode {
  double opacity;
};
struct EnvironmentNode {
  std::string description;
  // Edits the values in place. A std::function can be neither printed nor compared, which leaves
  // the description as the readable trace of the change.
  std::function<void(EnvironmentValues&)> change;
};
struct ContentShapeNode {
  Shape shape;
};
struct ControlNode {
  enum class Kind { button, toggle, link } kind;
  Action action;
  bool isOn = false;
  std::string title;
};
// The link a widget opens for a click that no control takes.
struct WidgetURLNode {
  std::string url;
};
struct AccessibilityNode {
  std::optional<AccessibilityChildBehavior> element;
  // Empty means that no label was given, which stays distinct from a label that is the empty
  // string.
  std::optional<std::string> label;
  std::optional<std::string> value;
  AccessibilityTraits traits;
  bool hidden = false;
};

using NodeValue = std::variant<EmptyNode, TextNode, SymbolNode, ImageNode, ShapeNode, StackNode, SpacerNode, GridNode,
                               FitsNode, ReaderNode, PaddingNode, FixedFrameNode, FlexFrameNode, FixedSizeNode,
                               PriorityNode, SecondaryNode, OpacityNode, EnvironmentNode, ContentShapeNode,
                               ControlNode, AccessibilityNode, WidgetURLNode>;

struct Node {
  NodeValue value;
  View child{std::shared_ptr<const Node>()};  // the wrapped view of a modifier or a control; null otherwise

  // Null when the node holds another kind, so a caller can test and use the result in one step.
  // The pointer reaches into this node and dies with it; a T that is not in NodeValue does not
  // compile.
  template <class T>
  const T* as() const { return std::get_if<T>(&value); }
};

}  // namespace ui::detail
