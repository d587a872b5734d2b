// The desktop board: a GTK window that shows a plug-in's widgets as the desktop does, drawn by our view
// layer, kept current from their timelines and the app's reload requests, clickable with the mouse and
// the keyboard, and described to screen readers through accessible objects placed at the elements'
// frames.
//
// Everything runs on the GTK main loop's thread except a clicked intent, which runs on a thread of its
// own and reports back to the loop. The board sleeps between events: timers to the next entry or reload
// date, and the reload socket's descriptor in the loop.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UI/Environment.h"
#include "WidgetKit/WidgetFamily.h"

namespace wk::board {

enum class Appearance { automatic, light, dark };

struct BoardSettings {
  std::string plugin;  // empty: the host's default plug-in
  // Which widgets in which families, in order; empty: every widget in each family it supports.
  std::vector<std::pair<std::string, std::optional<WidgetFamily>>> widgets;
  bool controls = true;  // the bundle's controls in a Control Center strip
  Appearance appearance = Appearance::automatic;
  WidgetRenderingMode rendering = WidgetRenderingMode::fullColor;
  ui::DynamicTypeSize textSize = ui::DynamicTypeSize::large;
  bool json = false;  // events as JSON lines on stdout instead of sentences
};

// Opens the board and runs it until its window is closed or SIGINT/SIGTERM comes. Throws
// wk::host::UsageError for a widget or family the plug-in does not offer, PluginError when the plug-in
// is refused, std::runtime_error when no display can be opened.
int runBoard(const BoardSettings& settings);

}  // namespace wk::board
