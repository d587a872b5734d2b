#include "AppKit/Appearance.h"

#include <algorithm>

namespace ak {

const Appearance::Name Appearance::Name::aqua{"NSAppearanceNameAqua"};
const Appearance::Name Appearance::Name::darkAqua{"NSAppearanceNameDarkAqua"};
const Appearance::Name Appearance::Name::vibrantLight{"NSAppearanceNameVibrantLight"};
const Appearance::Name Appearance::Name::vibrantDark{"NSAppearanceNameVibrantDark"};
const Appearance::Name Appearance::Name::accessibilityHighContrastAqua{"NSAppearanceNameAccessibilityAqua"};
const Appearance::Name Appearance::Name::accessibilityHighContrastDarkAqua{
    "NSAppearanceNameAccessibilityDarkAqua"};
const Appearance::Name Appearance::Name::accessibilityHighContrastVibrantLight{
    "NSAppearanceNameAccessibilityVibrantLight"};
const Appearance::Name Appearance::Name::accessibilityHighContrastVibrantDark{
    "NSAppearanceNameAccessibilityVibrantDark"};

namespace {

// The chain of looks an appearance falls back on, most specific first.
std::vector<const Appearance::Name*> lineage(const Appearance::Name& name) {
  using N = Appearance::Name;
  if (name == N::aqua) return {&N::aqua};
  if (name == N::darkAqua) return {&N::darkAqua};
  if (name == N::vibrantLight) return {&N::vibrantLight, &N::aqua};
  if (name == N::vibrantDark) return {&N::vibrantDark, &N::darkAqua};
  if (name == N::accessibilityHighContrastAqua) return {&N::accessibilityHighContrastAqua, &N::aqua};
  if (name == N::accessibilityHighContrastDarkAqua) return {&N::accessibilityHighContrastDarkAqua, &N::darkAqua};
  if (name == N::accessibilityHighContrastVibrantLight)
    return {&N::accessibilityHighContrastVibrantLight, &N::vibrantLight, &N::aqua};
  if (name == N::accessibilityHighContrastVibrantDark)
    return {&N::accessibilityHighContrastVibrantDark, &N::vibrantDark, &N::darkAqua};
  return {};
}

}  // namespace

std::optional<Appearance::Name> Appearance::bestMatch(std::span<const Name> names) const {
  if (std::find(names.begin(), names.end(), name_) != names.end()) return name_;
  for (const Name* candidate : lineage(name_)) {
    if (std::find(names.begin(), names.end(), *candidate) != names.end()) return *candidate;
  }
  return std::nullopt;
}

}  // namespace ak
