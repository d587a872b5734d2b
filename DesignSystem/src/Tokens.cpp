/*
 * Turns packed RGB constants into adaptive colours, each held in a function-local static so that
 * callers share one object by reference.
 */
#include "DesignSystem/Tokens.h"

#include "DesignSystem/AdaptiveColor.h"

namespace wexl {

ak::ColorComponents Tokens::components(std::uint32_t v) {
  // Dividing by 255.0 keeps fractions that integer division would drop: 0x2F7A1F gives 47, 122 and
  // 31, so about 0.184, 0.478 and 0.122. Bits above the low 24 are masked off.
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1};
}

ui::Color Tokens::color(std::uint32_t light, std::uint32_t dark) {
  return dynamicColor(components(light), components(dark));
}

const ui::Color& Tokens::accent() {
  static const ui::Color c = color(0x2F7A1F, 0xB9F26B);
  return c;
}
const ui::Color& Tokens::hero() {
  static const ui::Color c = color(0x12302A, 0x163A31);
  return c;
}
const ui::Color& Tokens::heroWell() {
  static const ui::Color c = color(0x1F4039, 0x234A41);
  return c;
}
const ui::Color& Tokens::heroInk() {
  static const ui::Color c = color(0xEEF5EC, 0xEEF5EC);
  return c;
}
const ui::Color& Tokens::heroSecondary() {
  static const ui::Color c = color(0xA8BDB4, 0xA8BDB4);
  return c;
}
const ui::Color& Tokens::lime() {
  static const ui::Color c = color(0xB9F26B, 0xB9F26B);
  return c;
}

}  // namespace wexl
