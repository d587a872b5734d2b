// The widget plug-in's declarations: the bundle, the connection widget and its timeline provider, and the
// plug-in's intents package. The group widget is declared in ProxyGroupWidget.h.
//
// The plug-in keeps nothing: each placeholder, snapshot and timeline request reads afresh, and the bundle
// chooses its members by the running system each time it is asked.
//
// Thread safety: everything here may be used from any thread; views are built where the host lays out.
#pragma once

#include <chrono>
#include <functional>

#include <AppIntents/QueryRegistry.h>
#include <AppIntents/Registry.h>
#include <Foundation/Clock.h>
#include <WidgetKit/Timeline.h>
#include <WidgetKit/WidgetBundle.h>
#include <WidgetKit/WidgetConfiguration.h>

#include "WexlIntents/ConnectionGlance.h"
#include "WexlWidgets/ConnectionWidget.h"

namespace wexl {

// How long a connection timeline stands before the host asks again, by the glance's phase: short while
// the phase is changing or not known, long while it rests.
std::chrono::seconds refreshInterval(ConnectionGlance::Phase phase);

// The connection widget's provider: the preview sample for the gallery and placeholders, else the
// current glance, one entry per timeline, reloaded after the phase's refresh interval.
class ConnectionProvider final : public wk::TimelineProvider<ConnectionEntry> {
 public:
  ConnectionEntry placeholder(const wk::TimelineProviderContext& context) const override;
  void getSnapshot(const wk::TimelineProviderContext& context,
                   std::function<void(ConnectionEntry)> completion) const override;
  void getTimeline(const wk::TimelineProviderContext& context,
                   std::function<void(wk::Timeline<ConnectionEntry>)> completion) const override;

  // The timeline of `glance`: one entry dated at the clock's now, reloaded after the phase's interval
  // counted from a second reading of the clock.
  static wk::Timeline<ConnectionEntry> timeline(ConnectionGlance glance, const fnd::Clock& clock);
};

// The connection widget: static, small and medium, the home link for clicks no button takes.
struct ConnectionWidget {
  static constexpr const char* kDisplayName = "Connection";
  static constexpr const char* kDescription = "Wexl's connection, where it leaves, its switch and its mode.";
  static wk::WidgetConfiguration configuration();
};

// The plug-in's intents: the framework's package, and the group widget's configuration intent and the
// query of its groups.
struct WexlWidgetIntents {
  static void registerIntents(ai::IntentRegistry& registry);
  static void registerQueries(ai::QueryRegistry& registry);
};

// The bundle the plug-in offers, belonging to the Wexl app.
struct WexlWidgets {
  static wk::WidgetBundle bundle();
  // The members for the running system now.
  static std::vector<wk::WidgetBundleMember> members();
};

}  // namespace wexl
