#include "AppKit/Color.h"

#include <stdexcept>

namespace ak {

Color Color::srgb(double red, double green, double blue, double alpha) {
  ColorComponents c{red, green, blue, alpha};
  return Color([c](const Appearance&) { return c; }, false);
}

Color Color::dynamic(Provider provider) {
  if (!provider) throw std::invalid_argument("a dynamic colour needs a provider");
  return Color(std::move(provider), true);
}

}  // namespace ak
