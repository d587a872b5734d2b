// What a desktop surface (the tray, the shell's quick settings) shows of the plug-in: its first control
// as the switch, and a menu of the controls and of what the widgets offer, read from what the host draws
// (the controls' JSON and the widgets' hit regions, accessibility elements and texts). One model for
// every surface, so that none derives a control's value or action on its own.
//
// Thread safety: values; readSurface calls its source on the calling thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "WidgetKit/WidgetBundle.h"

namespace wk::host {

// A control as its drawn JSON shows it.
struct SurfaceControl {
  std::string kind, title, value, symbol, tint;
  bool isOn = false;
  bool statusKnown = true;  // false when the click it offers says it does not know the state
  bool operator==(const SurfaceControl&) const = default;
};

// What choosing an item does.
enum class SurfaceAction { nothing, clickControl, clickWidget, openLink, openBoard };

// Why an item is there: a control's switch, one of a widget's buttons, a submenu, a text, a link to the
// app, the board, a separator.
enum class SurfaceRole { control, choice, submenu, note, open, board, separator };

struct SurfaceItem {
  std::string label;  // plain text
  SurfaceRole role = SurfaceRole::note;
  bool enabled = true;
  std::string toggleType;  // "", "checkmark" or "radio"
  bool on = false;
  std::vector<int> children;  // a submenu's items, by index
  SurfaceAction action = SurfaceAction::nothing;
  std::string kind, family, link;  // the control or widget clicked, the link opened
  double x = 0, y = 0;             // where in the widget
  bool separator() const { return role == SurfaceRole::separator; }
  bool operator==(const SurfaceItem&) const = default;
};

struct Surface {
  std::string appIdentifier;
  std::optional<SurfaceControl> primary;
  std::vector<SurfaceItem> items;  // by index; 0 is the root, whose children are the menu
  // "Active", "Passive", or "NeedsAttention" when the state is not known.
  std::string status() const;
  std::string title() const;
  bool operator==(const Surface&) const = default;
};

// Where the model is read from: the host service, or the host itself.
class SurfaceSource {
 public:
  virtual ~SurfaceSource() = default;
  virtual std::string appIdentifier() = 0;
  virtual std::vector<std::pair<std::string, std::string>> controls() = 0;  // kind and display name, in order
  virtual std::vector<std::string> widgets() = 0;                            // kinds, in order
  virtual std::string controlJSON(const std::string& kind) = 0;             // as RenderControl gives it
  virtual std::string widgetJSON(const std::string& kind, const std::string& family) = 0;  // as Render gives it
  virtual std::optional<DesktopSurface> arrangement() = 0;                  // the bundle's, if it has one
};

// Throws what the source throws, and std::runtime_error for JSON it cannot read.
Surface readSurface(SurfaceSource& source);

// {"appIdentifier", "status", "primary", "items": [{"label", "role", "toggle", "on", "enabled", "action",
// "items"}]}, the menu nested.
std::string surfaceJSON(const Surface& surface);
// The inverse, for a surface read from the service. Throws std::runtime_error for JSON that is not one.
Surface surfaceFromJSON(std::string_view json);

}  // namespace wk::host
