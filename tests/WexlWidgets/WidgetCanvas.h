// The widget host's frame around a widget's views, as the tests and the gallery draw it: the families'
// sizes, the content margin and the container's corner, kept here in one place until the widget host
// owns them.
//
// A widget is its content inside the margins, framed to the family's size, with its container
// background behind the whole of it, clipped to the continuous corner.
#pragma once

#include <string>
#include <vector>

#include "UI/Layout.h"
#include "UI/View.h"
#include "WexlWidgets/ConnectionWidget.h"
#include "WexlWidgets/ProxyGroupWidget.h"

namespace wexl::testing {

struct WidgetFamily {
  std::string name;  // as the environment names it
  std::string shortName;
  double width, height;
};

inline const std::vector<WidgetFamily>& connectionFamilies() {
  static const std::vector<WidgetFamily> families{{"systemSmall", "small", 170, 170},
                                                  {"systemMedium", "medium", 364, 170}};
  return families;
}

inline constexpr double kContentMargin = 16;
inline constexpr double kCornerRadius = 22;

// The connection widget for `glance` as the host frames it.
inline ui::View framedConnectionWidget(const ConnectionGlance& glance, const WidgetFamily& family) {
  ConnectionWidgetView view{glance};
  ui::View framed = view.body().padding(kContentMargin).frame(family.width, family.height);
  return view.withContainerBackground(framed).mask(
      ui::fill(ui::Shape::roundedRectangle(kCornerRadius), ui::Color::black()));
}

inline const WidgetFamily& largeFamily() {
  static const WidgetFamily family{"systemLarge", "large", 364, 382};
  return family;
}

// The proxy group widget for `entry` as the host frames it, large.
inline ui::View framedGroupWidget(const ProxyGroupEntry& entry) {
  const WidgetFamily& family = largeFamily();
  ui::View framed = ProxyGroupWidget::content(entry).padding(kContentMargin).frame(family.width, family.height);
  return framed.containerBackground(ProxyGroupWidgetView::containerBackground())
      .mask(ui::fill(ui::Shape::roundedRectangle(kCornerRadius), ui::Color::black()));
}

inline ui::EnvironmentValues widgetEnvironment(const WidgetFamily& family, fnd::Date now) {
  ui::EnvironmentValues env;
  env.widgetFamily = family.name;
  env.now = now;
  return env;
}

inline ui::PlacedView layoutWidget(const ConnectionGlance& glance, const WidgetFamily& family,
                                   const ui::EnvironmentValues& env, ui::TextMeasurer& text) {
  return ui::layout(framedConnectionWidget(glance, family), {family.width, family.height}, env, text);
}

}  // namespace wexl::testing
