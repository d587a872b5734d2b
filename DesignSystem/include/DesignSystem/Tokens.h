// The design tokens: the small fixed palette that the widgets, the controls and the Siri card draw with.
// Each token has a light and a dark value (an adaptive colour) and is made once, on first use.
//
// Thread safety: the first use of each token is thread-safe; the colours are immutable.
#pragma once

#include <cstdint>

#include "AppKit/Color.h"
#include "UI/Color.h"

namespace wexl {

class Tokens {
 public:
  Tokens() = delete;

  static const ui::Color& accent();         // #2F7A1F light, #B9F26B dark
  static const ui::Color& hero();           // #12302A light, #163A31 dark
  static const ui::Color& heroWell();       // #1F4039 light, #234A41 dark
  static const ui::Color& heroInk();        // #EEF5EC in both
  static const ui::Color& heroSecondary();  // #A8BDB4 in both
  static const ui::Color& lime();           // #B9F26B in both: the dark value of accent

  // The components of 0xRRGGBB in sRGB, opaque.
  static ak::ColorComponents components(std::uint32_t rgb);

 private:
  // An adaptive colour from a light and a dark 0xRRGGBB.
  static ui::Color color(std::uint32_t light, std::uint32_t dark);
};

}  // namespace wexl
