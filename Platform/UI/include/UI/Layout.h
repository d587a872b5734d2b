// Layout: a pure function from a view, a size proposal, an environment and a text measurer to a tree of
// placed views (each with its frame in points, in the root's coordinates).
//
// The rules are the platform's: a parent proposes a size, the child chooses its own, the parent places
// it by alignment; nothing is clipped. Stacks size their children by layout priority, then by
// flexibility (least flexible first), spacers last; frames clamp; fixed size proposes nothing (asks for
// the ideal); backgrounds and overlays take the size of what they decorate. Composite views that read
// the environment are built during layout, so layout runs on the main actor.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Environment.h"
#include "UI/Font.h"
#include "UI/Geometry.h"
#include "UI/View.h"

namespace ui {

// What a text needs measured: its string and font and the space it is offered.
struct TextRequest {
  std::string text;
  ResolvedFont font;
  std::optional<double> width;   // empty: its ideal width (one line)
  std::optional<double> height;  // empty: as tall as its lines
  std::optional<int> lineLimit;  // empty: no limit
  double minimumScaleFactor = 1;
  TextAlignment alignment = TextAlignment::leading;
};

// How a text was set: its size, the scale its font was shrunk to, and how it was broken.
struct TextMeasure {
  Size size;
  double scale = 1;
  int lines = 1;
  bool truncated = false;
  std::optional<double> wrapWidth;  // the width lines were broken at; empty: not wrapped
  int maxLines = 0;                 // 0: no limit
};

// Measures text. Implementations keep what they need to draw the same text later.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual TextMeasure measure(const TextRequest& request) = 0;
};

// One view of the laid-out tree.
struct PlacedView {
  enum class Role { content, background, overlay, mask, containerBackground };

  std::string kind;  // "Text", "HStack", "padding" …
  Rect frame;        // in points, in the root's coordinates
  Role role = Role::content;
  std::shared_ptr<const EnvironmentValues> environment;
  std::shared_ptr<const detail::Node> node;
  std::optional<TextRequest> textRequest;  // texts: what was measured
  std::optional<TextMeasure> text;         // texts: how
  std::vector<PlacedView> children;        // drawn in order: the first at the back
};

// Lays out `view` for `proposal` in `environment`, on the main actor (std::logic_error elsewhere). Throws
// what a composite view's builder throws.
PlacedView layout(const View& view, ProposedSize proposal, const EnvironmentValues& environment,
                  TextMeasurer& measurer);

// The URL of the outermost `widgetURL` modifier in the laid-out tree (the shallowest; the first of equals
// in drawing order); none when the tree has none.
std::optional<std::string> widgetURL(const PlacedView& root);

// The size `view` chooses for `proposal`.
Size sizeThatFits(const View& view, ProposedSize proposal, const EnvironmentValues& environment,
                  TextMeasurer& measurer);

// One line per placed view, indented by depth: kind, frame, and what matters (text and font, colour and
// opacity, symbol, shape, action). Environment changes show on the views they affect, not as lines.
std::string layoutDump(const PlacedView& root);

// The default spacing between adjacent views of a stack and the default minimum length of a spacer.
inline constexpr double defaultSpacing = 8;

}  // namespace ui
