// A widget bundle: the widgets and controls a plug-in offers, and the one C entry point a host finds.
//
// The bundle's members are decided each time they are asked for (`members()` calls the body afresh), so a
// plug-in can offer different members on different systems without keeping any state.
//
// The entry point. A plug-in is a shared object that defines, once, with `WK_WIDGET_PLUGIN(f)` (f is a
// function returning the bundle), the C function
//
//     extern "C" const wk::PluginEntry* wk_widget_plugin(void);
//
// which a host finds with dlsym. It returns a record whose first field is the interface version the
// plug-in was built against; a host reads that field first and refuses the plug-in unless it equals its
// own `kPluginInterfaceVersion`, since every other field and every type the bundle holds has the layout of
// that version. The version changes whenever anything a plug-in and a host share changes. The bundle is
// built on the first call and lives until the plug-in is unloaded; the entry point starts nothing.
//
// A plug-in belongs to an app, as a widget extension belongs to the app that contains it: the bundle names
// that app's identifier, and a host performs the plug-in's intents in that app's process.
//
// Thread safety: `members()` and the accessors may be called from any thread; the body must allow it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "WidgetKit/ControlConfiguration.h"
#include "WidgetKit/WidgetConfiguration.h"

namespace wk {

using WidgetBundleMember = std::variant<WidgetConfiguration, ControlConfiguration>;

// A widget as a desktop surface reads it: drawn in `family`.
struct SurfaceWidget {
  std::string kind;
  WidgetFamily family = WidgetFamily::systemMedium;
};

// How the desktop's own surfaces (a tray item and its menu, the shell's quick settings) arrange the
// bundle. `primaryControl` is the switch: the item's icon, tool tip and state, the menu's first item.
// Each section, apart from the next, offers a widget's buttons as choices (its selected one checked),
// then its controls. `rows` offers a widget's other buttons as a submenu, its remaining texts below
// them; `link` is the widget whose link opens the app. Without one, the bundle's first control is the
// switch and its other controls follow.
struct DesktopSurface {
  struct Section {
    std::optional<SurfaceWidget> choices;
    std::vector<std::string> controls;
  };
  std::string primaryControl;
  std::vector<Section> sections;
  std::optional<SurfaceWidget> rows;
  std::optional<SurfaceWidget> link;
};

class WidgetBundle {
 public:
  // `containingApp`: the identifier of the app the plug-in belongs to; none for a plug-in of no app.
  explicit WidgetBundle(std::function<std::vector<WidgetBundleMember>()> body,
                        std::optional<std::string> containingApp = std::nullopt,
                        std::optional<DesktopSurface> desktopSurface = std::nullopt);

  const std::optional<std::string>& containingAppIdentifier() const { return containingApp_; }
  const std::optional<DesktopSurface>& desktopSurface() const { return desktopSurface_; }

  // The members now, in the body's order.
  std::vector<WidgetBundleMember> members() const;
  std::vector<WidgetConfiguration> widgets() const;
  std::vector<ControlConfiguration> controls() const;
  std::optional<WidgetConfiguration> widget(std::string_view kind) const;
  std::optional<ControlConfiguration> control(std::string_view kind) const;

 private:
  std::function<std::vector<WidgetBundleMember>()> body_;
  std::optional<std::string> containingApp_;
  std::optional<DesktopSurface> desktopSurface_;
};

// The version of everything a plug-in and a host share (see above).
inline constexpr std::uint32_t kPluginInterfaceVersion = 4;

struct PluginEntry {
  std::uint32_t interfaceVersion;  // first, so that any version can read it
  const WidgetBundle* (*bundle)();
};

// The name of the entry point.
inline constexpr const char* kPluginEntryPoint = "wk_widget_plugin";

}  // namespace wk

// Defines the plug-in's entry point; `makeBundle` is a function (or lambda) returning a wk::WidgetBundle.
#define WK_WIDGET_PLUGIN(makeBundle)                                                              \
  extern "C" __attribute__((visibility("default"))) const wk::PluginEntry* wk_widget_plugin() { \
    static const wk::PluginEntry entry{wk::kPluginInterfaceVersion, []() -> const wk::WidgetBundle* { \
      static const wk::WidgetBundle bundle = (makeBundle)();                                      \
      return &bundle;                                                                             \
    }};                                                                                           \
    return &entry;                                                                                \
  }
