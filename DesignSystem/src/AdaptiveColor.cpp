/*
 * Wraps a light and dark pair in a provider that chooses between them by the appearance it
 * receives, then wraps that platform colour as a UI colour.
 */
#include "DesignSystem/AdaptiveColor.h"

namespace wexl {

ak::Color adaptivePlatformColor(ak::ColorComponents dynamicLight, ak::ColorComponents dark) {
  // Captured by copy, because the provider can run after this function has returned.
  return ak::Color::dynamic([dynamicLight, dark](const ak::Appearance& appearance) {
    auto match = appearance.bestMatch({ak::Appearance::Name::darkAqua, ak::Appearance::Name::aqua});
    return match == ak::Appearance::Name::darkAqua ? dark : dynamicLight;
  });
}

ui::Color dynamicColor(ak::ColorComponents dynamicLight, ak::ColorComponents dark) {
  return ui::Color(adaptivePlatformColor(dynamicLight, dark));
}

}  // namespace wexl
