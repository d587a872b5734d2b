// Appearances: the named looks a view is drawn in (light, dark, vibrant, high contrast), and the match
// of an appearance against a list of the system's appearance names.
//
// An appearance is a plain value holding its name. Every name is accepted, so an appearance can carry a
// name the system does not know; such an appearance matches none of the system's names. Thread safety:
// a value; the named constants are immutable.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ak {

class Appearance {
 public:
  // An appearance name, spelled as the platform spells it ("NSAppearanceNameDarkAqua").
  struct Name {
    std::string rawValue;

    static const Name aqua;
    static const Name darkAqua;
    static const Name vibrantLight;
    static const Name vibrantDark;
    static const Name accessibilityHighContrastAqua;
    static const Name accessibilityHighContrastDarkAqua;
    static const Name accessibilityHighContrastVibrantLight;
    static const Name accessibilityHighContrastVibrantDark;

    friend bool operator==(const Name&, const Name&) = default;
  };

  explicit Appearance(Name name) : name_(std::move(name)) {}

  // The appearance named `name`.
  static Appearance named(const Name& name) { return Appearance(name); }

  const Name& name() const { return name_; }

  // The name among `names` that suits this appearance best, or nothing when none does: this
  // appearance's own name first, then the system appearance it is a variant of (a vibrant or
  // high-contrast dark look is a variant of darkAqua, a light one of aqua). Among candidates of the same
  // strength the earlier in `names` wins. An appearance whose name the system does not know matches only
  // its own name.
  std::optional<Name> bestMatch(std::span<const Name> names) const;
  std::optional<Name> bestMatch(std::initializer_list<Name> names) const {
    return bestMatch(std::span<const Name>(names.begin(), names.size()));
  }

  friend bool operator==(const Appearance&, const Appearance&) = default;

 private:
  Name name_;
};

}  // namespace ak
