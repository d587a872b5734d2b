// Colours of the AppKit layer: a fixed sRGB colour, or a dynamic colour whose value a provider gives
// afresh for each appearance it is drawn in.
//
// A `Color` is an immutable value; copies share the provider. Resolving calls the provider on the
// calling thread each time; a provider must be safe to call from any thread and should be cheap.
#pragma once

#include <functional>
#include <memory>

#include "AppKit/Appearance.h"

namespace ak {

// Non-premultiplied sRGB components, each 0…1.
struct ColorComponents {
  double red = 0, green = 0, blue = 0, alpha = 1;
  friend bool operator==(const ColorComponents&, const ColorComponents&) = default;
};

class Color {
 public:
  using Provider = std::function<ColorComponents(const Appearance&)>;

  // A colour in the sRGB colour space, the same in every appearance.
  static Color srgb(double red, double green, double blue, double alpha = 1);
  // A dynamic colour: `provider` gives its value for each appearance. Throws std::invalid_argument when
  // `provider` is empty.
  static Color dynamic(Provider provider);

  // The colour's value when drawn in `appearance`.
  ColorComponents resolved(const Appearance& appearance) const { return provider_(appearance); }

  bool isDynamic() const { return dynamic_; }

 private:
  Color(Provider provider, bool dynamic) : provider_(std::move(provider)), dynamic_(dynamic) {}
  Provider provider_;
  bool dynamic_ = false;
};

}  // namespace ak
