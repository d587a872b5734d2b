// The environment: values a view tree is drawn with, handed down from the root and changed for a
// subtree by modifiers (font, foreground style, line limit …).
//
// The root's values come from whoever draws (the appearance, the rendering mode, the text size, the
// widget family, the locale, the moment "now", the redaction reasons); views read them through an
// `EnvironmentReader`. A plain value.
#pragma once

#include <optional>
#include <string>

#include "Foundation/Date.h"
#include "Foundation/EnumNames.h"
#include "UI/Color.h"
#include "UI/Font.h"

namespace ui {

enum class WidgetRenderingMode { fullColor, accented, vibrant };

enum class DynamicTypeSize {
  xSmall, small, medium, large, xLarge, xxLarge, xxxLarge,
  accessibility1, accessibility2, accessibility3, accessibility4, accessibility5
};
constexpr fnd::EnumNames<DynamicTypeSize, 12> enumNames(DynamicTypeSize) {
  return {{DynamicTypeSize::xSmall, "xSmall"},
          {DynamicTypeSize::small, "small"},
          {DynamicTypeSize::medium, "medium"},
          {DynamicTypeSize::large, "large"},
          {DynamicTypeSize::xLarge, "xLarge"},
          {DynamicTypeSize::xxLarge, "xxLarge"},
          {DynamicTypeSize::xxxLarge, "xxxLarge"},
          {DynamicTypeSize::accessibility1, "accessibility1"},
          {DynamicTypeSize::accessibility2, "accessibility2"},
          {DynamicTypeSize::accessibility3, "accessibility3"},
          {DynamicTypeSize::accessibility4, "accessibility4"},
          {DynamicTypeSize::accessibility5, "accessibility5"}};
}
static_assert(fnd::enumNamesCover(DynamicTypeSize::xSmall, DynamicTypeSize::accessibility5));

constexpr bool isAccessibilitySize(DynamicTypeSize s) { return s >= DynamicTypeSize::accessibility1; }

// Why content is drawn redacted. `privacy` redacts only what is marked privacy-sensitive.
struct RedactionReasons {
  bool placeholder = false;
  bool privacy = false;
  bool empty() const { return !placeholder && !privacy; }
  friend bool operator==(const RedactionReasons&, const RedactionReasons&) = default;
};

enum class TextAlignment { leading, center, trailing };

struct EnvironmentValues {
  // Set by whoever draws.
  ColorScheme colorScheme = ColorScheme::light;
  WidgetRenderingMode widgetRenderingMode = WidgetRenderingMode::fullColor;
  DynamicTypeSize dynamicTypeSize = DynamicTypeSize::large;
  std::string widgetFamily;   // the family a widget is drawn in ("systemSmall" …); empty elsewhere
  std::string locale = "en";  // a locale identifier
  fnd::Date now;              // the moment of drawing
  RedactionReasons redactionReasons;

  // Set by modifiers.
  Font font = Font::body();
  std::optional<ShapeStyle> foregroundStyle;  // empty: the primary hierarchical style
  std::optional<int> lineLimit;               // empty: as many lines as the height allows
  double minimumScaleFactor = 1;
  TextAlignment multilineTextAlignment = TextAlignment::leading;
  bool privacySensitive = false;      // inside a privacy-sensitive view
  bool invalidatableContent = false;  // inside content dimmed while an interaction's action is pending
  bool widgetAccentable = false;      // in the accent group of the accented rendering mode

  // Whether content drawn here is redacted: always for a placeholder, for privacy only when marked.
  bool isRedacted() const {
    return redactionReasons.placeholder || (redactionReasons.privacy && privacySensitive);
  }
};

}  // namespace ui
