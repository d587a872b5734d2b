#include "WidgetKit/WidgetFamily.h"

#include <algorithm>

namespace wk {
namespace {

struct FamilyNames {
  WidgetFamily family;
  std::string_view raw;
  std::string_view shortName;
};
constexpr FamilyNames kFamilies[] = {
    {WidgetFamily::systemSmall, "systemSmall", "small"},
    {WidgetFamily::systemMedium, "systemMedium", "medium"},
    {WidgetFamily::systemLarge, "systemLarge", "large"},
};

struct ModeNames {
  WidgetRenderingMode mode;
  std::string_view raw;
  std::string_view shortName;
};
constexpr ModeNames kModes[] = {
    {WidgetRenderingMode::fullColor, "fullColor", "full"},
    {WidgetRenderingMode::accented, "accented", "accented"},
    {WidgetRenderingMode::vibrant, "vibrant", "vibrant"},
};

}  // namespace

std::vector<WidgetFamily> allFamilies() {
  std::vector<WidgetFamily> out;
  for (const FamilyNames& f : kFamilies) out.push_back(f.family);
  return out;
}

std::string_view rawValue(WidgetFamily family) { return kFamilies[static_cast<std::size_t>(family)].raw; }

std::optional<WidgetFamily> familyFromRawValue(std::string_view raw) {
  for (const FamilyNames& f : kFamilies) {
    if (f.raw == raw) return f.family;
  }
  return std::nullopt;
}

std::string_view shortName(WidgetFamily family) { return kFamilies[static_cast<std::size_t>(family)].shortName; }

std::optional<WidgetFamily> familyNamed(std::string_view name) {
  for (const FamilyNames& f : kFamilies) {
    if (f.shortName == name) return f.family;
  }
  return std::nullopt;
}

ui::WidgetRenderingMode toUI(WidgetRenderingMode mode) {
  switch (mode) {
    case WidgetRenderingMode::fullColor: return ui::WidgetRenderingMode::fullColor;
    case WidgetRenderingMode::accented: return ui::WidgetRenderingMode::accented;
    case WidgetRenderingMode::vibrant: return ui::WidgetRenderingMode::vibrant;
  }
  return ui::WidgetRenderingMode::fullColor;
}

std::string_view rawValue(WidgetRenderingMode mode) { return kModes[static_cast<std::size_t>(mode)].raw; }

std::string_view shortName(WidgetRenderingMode mode) { return kModes[static_cast<std::size_t>(mode)].shortName; }

std::optional<WidgetRenderingMode> renderingModeNamed(std::string_view name) {
  for (const ModeNames& m : kModes) {
    if (m.shortName == name) return m.mode;
  }
  return std::nullopt;
}

ui::Size WidgetMetrics::contentSize(WidgetFamily family) const {
  const ui::Size s = size(family);
  return {std::max(0.0, s.width - 2 * contentMargin), std::max(0.0, s.height - 2 * contentMargin)};
}

}  // namespace wk
