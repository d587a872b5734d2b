// The proxy group widget: one group of the profile in use, a click on a member picks the proxy the group
// goes through, with the power switch and the mode bar on top. The user sets the group when configuring
// the widget, from the groups the app publishes in the groups glance.
//
// `PublishedGroupEntity` names one published group by its name; `PublishedGroupQuery` offers the groups
// of the current groups glance and turns any identifier into an entity without looking it up, so that a
// widget set to a group that has since gone still has its setting (the glance then picks the group to
// show). `ProxyGroupProvider` reads both glances afresh for every snapshot and timeline.
//
// Plain values; views are built on the main actor, where layout runs. The provider and the query may be
// used from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <AppIntents/Intent.h>
#include <AppIntents/Query.h>
#include <Foundation/Clock.h>
#include <Foundation/Date.h>
#include <WidgetKit/Timeline.h>
#include <WidgetKit/WidgetConfiguration.h>

#include "UI/View.h"
#include "WexlIntents/ConnectionGlance.h"
#include "WexlIntents/GroupsGlance.h"

namespace wexl {

// One published proxy group, by its name in the groups glance.
struct PublishedGroupEntity {
  std::string id;
  friend bool operator==(const PublishedGroupEntity&, const PublishedGroupEntity&) = default;
};

}  // namespace wexl

template <>
struct ai::AppEntity<wexl::PublishedGroupEntity> {
  using ID = std::string;
  static constexpr const char* typeName = "PublishedGroupEntity";
  static TypeDisplayRepresentation typeDisplayRepresentation();  // "Proxy Group"
  static ID id(const wexl::PublishedGroupEntity& e) { return e.id; }
  static std::string idText(const ID& id) { return id; }
  static std::optional<ID> idFromText(std::string_view text) { return std::string(text); }
  // The name as the title; no subtitle.
  static DisplayRepresentation displayRepresentation(const wexl::PublishedGroupEntity& e) { return {e.id}; }
  static std::unique_ptr<EntityQuery<wexl::PublishedGroupEntity>> defaultQuery(const AnyIntent* filling);
};

namespace wexl {

class PublishedGroupQuery : public ai::EntityQuery<PublishedGroupEntity> {
 public:
  // One entity per identifier, in the given order, whether or not the glance has such a group.
  std::vector<PublishedGroupEntity> entitiesFor(const std::vector<std::string>& identifiers) override;
  // The groups of the current groups glance in its order; none without a glance.
  std::vector<PublishedGroupEntity> suggestedEntities() override;
  // The same for a given glance (none: no glance published).
  static std::vector<PublishedGroupEntity> suggested(const std::optional<GroupsGlance>& glance);
};

// The widget's configuration intent: the group to show, unset until the user picks one.
class ProxyGroupWidgetIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // A configuration intent does nothing when performed.
  ai::IntentResult perform() override { return {}; }

  std::optional<PublishedGroupEntity> group;
};

// One timeline entry: the moment, the connection summary, and the group to show (none when no group
// could be found).
struct ProxyGroupEntry {
  fnd::Date date;
  ConnectionGlance glance;
  std::optional<GroupsGlance::Group> group;
  friend bool operator==(const ProxyGroupEntry&, const ProxyGroupEntry&) = default;
};

// How long a group timeline stands, by the connection's phase: a minute while it changes or is not known,
// an hour otherwise (a running connection too: the widget shows no live figures).
std::chrono::seconds groupRefreshInterval(ConnectionGlance::Phase phase);

class ProxyGroupProvider final : public wk::AppIntentTimelineProvider<ProxyGroupEntry, ProxyGroupWidgetIntent> {
 public:
  // The samples: the preview connection and the preview glance's own group.
  ProxyGroupEntry placeholder(const wk::TimelineProviderContext& context) const override;
  void snapshot(const ProxyGroupWidgetIntent& configuration, const wk::TimelineProviderContext& context,
                std::function<void(ProxyGroupEntry)> completion) const override;
  void timeline(const ProxyGroupWidgetIntent& configuration, const wk::TimelineProviderContext& context,
                std::function<void(wk::Timeline<ProxyGroupEntry>)> completion) const override;

  // The entry for a configured group name (none: not configured), dated `now`: the group that `groups`
  // chooses for that name, none without a groups glance.
  static ProxyGroupEntry entry(fnd::Date now, ConnectionGlance glance, const std::optional<GroupsGlance>& groups,
                               const std::optional<std::string>& configured);
  // The timeline of `entry`: that one entry, reloaded after its phase's interval counted from the
  // clock's now.
  static wk::Timeline<ProxyGroupEntry> timeline(ProxyGroupEntry entry, const fnd::Clock& clock);
};

// One member as a button that picks it: its title, and a check mark on a filled ground when picked.
struct MemberRow {
  GroupsGlance::Group group;
  GroupsGlance::Member member;
  ui::View body() const;
};

// The members that fit `rows` × `columns` slots as a grid, with a footer line for the members left out
// or for `unused`, the note of a mode that does not use groups (the grid then dimmed).
struct Members {
  GroupsGlance::Group group;
  int rows = 5;
  int columns = 1;
  std::optional<std::string> unused;
  ui::View body() const;
};

// The widget's content: the top row (mark, the group's name over the state line, the switch), the mode
// bar, and the members, or a note when there is no group.
struct ProxyGroupWidgetView {
  ProxyGroupEntry entry;

  static constexpr double kGroundScale = 0.6;
  static constexpr int kRegularRows = 5;
  static constexpr int kAccessibilityRows = 2;

  ui::View body() const;
  // The hero ground behind the whole widget.
  static ui::View containerBackground();
};

// The proxy group widget: large only, configured by `ProxyGroupWidgetIntent`, opening the app's proxies
// screen at its group for a click that no button takes.
struct ProxyGroupWidget {
  static constexpr const char* kDisplayName = "Proxy Group";
  static constexpr const char* kDescription = "Pick the proxy a group uses, and switch Wexl and its mode.";
  // The entry's link: the proxies screen of its group, or of none.
  static std::string link(const ProxyGroupEntry& entry);
  // What an entry shows: the view with the entry's link.
  static ui::View content(const ProxyGroupEntry& entry);
  static wk::WidgetConfiguration configuration();
};

}  // namespace wexl
