// The connection widget's entry and views: one glance drawn small (the mark, the power switch and the
// headline block) or medium (with the exit node chip, the traffic figures and the mode bar).
//
// `ConnectionWidgetView` chooses by the environment's widget family ("systemMedium", else small). Its
// content and its container background are two views: a widget configuration shows `body()` inside the
// widget's content margins and `containerBackground()` behind the whole widget, edge to edge, and drops
// the background in the tinted rendering modes (`withContainerBackground` attaches it for a host that
// lays out a view already framed to the widget's size).
//
// Plain values; `body()` and the builders run on the main actor, where layout runs.
#pragma once

#include <Foundation/Date.h>

#include "UI/View.h"
#include "WexlIntents/ConnectionGlance.h"

namespace wexl {

// One timeline entry of the connection widget: the moment from which it is shown and what it shows.
struct ConnectionEntry {
  fnd::Date date;
  ConnectionGlance glance;
  friend bool operator==(const ConnectionEntry&, const ConnectionEntry&) = default;
};

// The small widget: mark and switch on top, the headline block (two lines) at the bottom.
struct ConnectionSmall {
  ConnectionGlance glance;
  ui::View body() const;
};

// The medium widget. At a regular text size: mark, exit chip and switch on top; the headline block and,
// while on with traffic, the traffic column in the middle; the mode bar at the bottom. At an
// accessibility text size: the headline block, chip and switch on one row over the mode bar.
struct ConnectionMedium {
  ConnectionGlance glance;
  ui::View body() const;
  ui::View compact() const;
  ui::View accessible() const;
};

struct ConnectionWidgetView {
  ConnectionGlance glance;

  static constexpr const char* kMediumFamily = "systemMedium";
  // The ground's scale in each family.
  static constexpr double kSmallGroundScale = 0.52;
  static constexpr double kMediumGroundScale = 0.6;

  // The content for the environment's family.
  ui::View body() const;
  // The widget's container background for the environment's family: the hero ground, filling the
  // widget, centred.
  ui::View containerBackground() const;
  // `framed` (the content already padded and framed to the widget's size) with the container background
  // attached as the view layer's removable container background.
  ui::View withContainerBackground(ui::View framed) const;
};

}  // namespace wexl
