// Widget families, their sizes on the desktop, and the rendering modes a widget is drawn in.
//
// No published table gives the desktop's widget sizes, so the figures are a table of settings
// (`WidgetMetrics`) that a host can change: each family's size, the content margin that insets a widget's
// content (its container background still fills the whole widget), and the radius of the container's
// continuous corner. The defaults are the largest phones' sizes (small 170×170, medium 364×170,
// large 364×382 points), which desktop previews commonly use, the standard margin of 16 points, and a
// corner of 22 points: the figure preview code pairs with those sizes, and with a 16-point margin it
// leaves a concentric inner radius of 6 for content drawn at the margin (28, the other figure seen,
// was measured with smaller widgets and would leave the corners of 11-point-inset content uncovered).
//
// Plain values; thread safety is that of the values.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "UI/Environment.h"
#include "UI/Geometry.h"

namespace wk {

enum class WidgetFamily { systemSmall, systemMedium, systemLarge };

// Every family, in declaration order.
std::vector<WidgetFamily> allFamilies();
// "systemSmall" …, as views read it from `ui::EnvironmentValues::widgetFamily`.
std::string_view rawValue(WidgetFamily family);
std::optional<WidgetFamily> familyFromRawValue(std::string_view raw);
// "small", "medium", "large": the short names a host's command line takes.
std::string_view shortName(WidgetFamily family);
std::optional<WidgetFamily> familyNamed(std::string_view shortName);

// How the system draws a widget: in its colours, tinted (accent group and primary group as white masks
// over a tinted backdrop), or desaturated for vibrancy. The container background is removed in both
// tinted modes.
enum class WidgetRenderingMode { fullColor, accented, vibrant };
ui::WidgetRenderingMode toUI(WidgetRenderingMode mode);
std::string_view rawValue(WidgetRenderingMode mode);  // "fullColor", "accented", "vibrant"
// The short names "full", "accented", "vibrant".
std::string_view shortName(WidgetRenderingMode mode);
std::optional<WidgetRenderingMode> renderingModeNamed(std::string_view shortName);

struct WidgetMetrics {
  std::array<ui::Size, 3> sizes{{{170, 170}, {364, 170}, {364, 382}}};  // indexed by family
  double contentMargin = 16;
  double cornerRadius = 22;  // continuous

  ui::Size size(WidgetFamily family) const { return sizes[static_cast<std::size_t>(family)]; }
  void setSize(WidgetFamily family, ui::Size size) { sizes[static_cast<std::size_t>(family)] = size; }
  // The space a widget's content is offered: the family's size less the margin on every edge.
  ui::Size contentSize(WidgetFamily family) const;

  friend bool operator==(const WidgetMetrics&, const WidgetMetrics&) = default;
};

}  // namespace wk
