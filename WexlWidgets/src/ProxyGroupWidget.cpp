/*
 * Supplies a large widget that shows one proxy group and lets the user pick a member in it. The
 * widget's intent holds an optional group name, which the query offers from the published groups.
 * The provider joins that name with the connection and groups glances into an entry, and plans the
 * next reload by the connection's phase. The view draws the entry as a header, a mode bar and a
 * list of members, or a short message when the entry has no group. Live reads happen in tasks on
 * the shared executor, and the configuration is reduced to a copied name before a task is queued.
 */
#include "WexlWidgets/ProxyGroupWidget.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include <Foundation/Executor.h>
#include <Foundation/LocalizedString.h>
#include <Foundation/ProcessInfo.h>

#include "AppIntents/IntentCall.h"
#include "DesignSystem/Tokens.h"
#include "UI/Environment.h"
#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/ConnectionGlanceWording.h"
#include "WexlIntents/InAppIntents.h"
#include "WexlIntents/ProxyIntents.h"
#include "WexlIntents/WexlSystem.h"
#include "WexlWidgets/WidgetParts.h"

ai::TypeDisplayRepresentation ai::AppEntity<wexl::PublishedGroupEntity>::typeDisplayRepresentation() {
  return {fnd::localized("Proxy Group", "")};
}

// The asking intent is ignored: the same query serves whichever intent has a group parameter.
std::unique_ptr<ai::EntityQuery<wexl::PublishedGroupEntity>> ai::AppEntity<wexl::PublishedGroupEntity>::defaultQuery(
    const AnyIntent*) {
  return std::make_unique<wexl::PublishedGroupQuery>();
}

namespace wexl {

using namespace ui;

namespace {

// WidgetParts.cpp has a helper of the same name. Both sit in unnamed namespaces, so they do not
// clash, but a change to the rule has to be made in both.
bool fullColor(const EnvironmentValues& env) {
  return env.widgetRenderingMode == WidgetRenderingMode::fullColor;
}

// By the phase's declaration order: off, connecting, on, disconnecting, unavailable, unknown.
constexpr std::array<std::chrono::seconds, 6> kRefreshIntervals{
    std::chrono::seconds(3600), std::chrono::seconds(60),   std::chrono::seconds(3600),
    std::chrono::seconds(60),   std::chrono::seconds(3600), std::chrono::seconds(60)};

}  // namespace

// --- The query and the configuration intent ---

std::vector<PublishedGroupEntity> PublishedGroupQuery::entitiesFor(const std::vector<std::string>& identifiers) {
  // Not compared with the glance: a group that has gone keeps the widget's setting.
  std::vector<PublishedGroupEntity> found;
  found.reserve(identifiers.size());
  // Gives one entity for each identifier, in the order asked, with duplicates kept.
  for (const std::string& id : identifiers) found.push_back({id});
  return found;
}

// No glance gives an empty list, just as a glance without groups does. The names keep their
// published order.
std::vector<PublishedGroupEntity> PublishedGroupQuery::suggested(const std::optional<GroupsGlance>& glance) {
  std::vector<PublishedGroupEntity> found;
  if (!glance) return found;
  for (const GroupsGlance::Group& g : glance->groups) found.push_back({g.name});
  return found;
}

std::vector<PublishedGroupEntity> PublishedGroupQuery::suggestedEntities() {
  return suggested(GroupsGlance::current());
}

ai::IntentInfo ProxyGroupWidgetIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "ProxyGroupWidgetIntent", .title = fnd::localized("Proxy Group", "")};
  // A widget's settings, not an action of its own: not offered in Shortcuts.
  info.isDiscoverable = false;
  // Optional, so a newly added widget works before anything is chosen: configuredName() then gives
  // no name, and the groups glance is asked for its group without one.
  info.parameters = {
      ai::parameter("group", fnd::localized("Group", ""), &ProxyGroupWidgetIntent::group, /*optional=*/true),
  };
  info.make = [] { return std::make_unique<ProxyGroupWidgetIntent>(); };
  return info;
}

// --- The provider ---

std::chrono::seconds groupRefreshInterval(ConnectionGlance::Phase phase) {
  // The phase is used as an index into the table, so the table must follow the enum's order.
  // Connecting is index 1 and gives 60 seconds; on is index 2 and gives 3600, where the connection
  // widget's own table has 900. A value outside the table gets the first entry, 3600, instead of
  // failing.
  const auto index = static_cast<std::size_t>(phase);
  return index < kRefreshIntervals.size() ? kRefreshIntervals[index] : kRefreshIntervals[0];
}

ProxyGroupEntry ProxyGroupProvider::placeholder(const wk::TimelineProviderContext&) const {
  return {fnd::Date::now(), ConnectionGlance::preview(), GroupsGlance::preview().group(std::nullopt)};
}

// Works only from its arguments, with no reads of its own. Without a groups glance the group stays
// empty and the view shows its message instead of a list.
ProxyGroupEntry ProxyGroupProvider::entry(fnd::Date now, ConnectionGlance glance,
                                          const std::optional<GroupsGlance>& groups,
                                          const std::optional<std::string>& configured) {
  std::optional<GroupsGlance::Group> group;
  if (groups) group = groups->group(configured);
  return {now, std::move(glance), std::move(group)};
}

wk::Timeline<ProxyGroupEntry> ProxyGroupProvider::timeline(ProxyGroupEntry entry, const fnd::Clock& clock) {
  // The phase is read first because the entry is moved into the timeline on the next lines, after
  // which its glance must not be used.
  const ConnectionGlance::Phase phase = entry.glance.phase;
  wk::Timeline<ProxyGroupEntry> t;
  t.entries.push_back(std::move(entry));
  // The timeline has a single entry, so the reload time is what brings in new data. An entry that
  // is connecting asks for a reload 60 seconds from now.
  t.policy =
      wk::TimelineReloadPolicy::after(clock.now() + static_cast<double>(groupRefreshInterval(phase).count()));
  return t;
}

namespace {

// The configured group's name, copied: the intent lives for the request only.
std::optional<std::string> configuredName(const ProxyGroupWidgetIntent& configuration) {
  if (!configuration.group) return std::nullopt;
  return configuration.group->id;
}

ProxyGroupEntry currentEntry(const std::optional<std::string>& configured) {
  // The time is taken before the glances are read, so the entry is never dated later than its data
  // was fetched.
  const fnd::Date now = fnd::Clock::system().now();
  ConnectionGlance glance = ConnectionGlance::current().get();
  return ProxyGroupProvider::entry(now, std::move(glance), GroupsGlance::current(), configured);
}

}  // namespace

void ProxyGroupProvider::snapshot(const ProxyGroupWidgetIntent& configuration,
                                  const wk::TimelineProviderContext& context,
                                  std::function<void(ProxyGroupEntry)> completion) const {
  // The gallery is answered at once from the samples, without touching the shared state.
  if (context.isPreview) {
    completion(placeholder(context));
    return;
  }
  // The name is copied out while the capture is being built, before submit() is called, so the
  // task holds no reference to the configuration.
  fnd::Executor::shared().submit([completion = std::move(completion), name = configuredName(configuration)] {
    completion(currentEntry(name));
  });
}

// Unlike snapshot(), this has no shortcut for previews. The inner call picks the two-argument
// overload, which wraps the entry and sets the reload time.
void ProxyGroupProvider::timeline(const ProxyGroupWidgetIntent& configuration, const wk::TimelineProviderContext&,
                                  std::function<void(wk::Timeline<ProxyGroupEntry>)> completion) const {
  fnd::Executor::shared().submit([completion = std::move(completion), name = configuredName(configuration)] {
    completion(timeline(currentEntry(name), fnd::Clock::system()));
  });
}

// --- The views ---

View MemberRow::body() const {
  // The comparison uses the member's name, while the row shows its title; the two are separate
  // fields. A group with nothing picked marks no row.
  const bool picked = group.picked && *group.picked == member.name;
  const std::string title = member.title;
  Action action = fnd::operatingSystemVersion().majorVersion >= 27
                      ? ai::intentAction(SelectProxyIntent(group.entity(), member.entity(group.name)))
                      : ai::intentAction(SelectProxyInAppIntent(group.entity(), member.entity(group.name)));
  // The rendering mode is known only when the view is drawn, so the styling waits for the
  // environment. The closure holds copies and not this row, which may be gone by then.
  View label = EnvironmentReader([picked, title](const EnvironmentValues& env) {
    const bool full = fullColor(env);
    View name = Text(title)
                    .font(Font::subheadline().withWeight(picked ? FontWeight::semibold : FontWeight::regular))
                    .lineLimit(1);
    std::vector<View> parts{ink(name, picked ? Ink::Level::primary : Ink::Level::secondary), Spacer(4)};
    // The check mark is the sign of the pick that remains when the widget is drawn without its own
    // colours; there it takes the primary style.
    if (picked) {
      parts.push_back(Symbol("checkmark")
                          .font(Font::caption().withWeight(FontWeight::bold))
                          .foregroundStyle(full ? ShapeStyle(Tokens::lime()) : ShapeStyle::primary())
                          .widgetAccentable());
    }
    View row = HStack(VerticalAlignment::center, 8, std::move(parts))
                   .padding(Edges::horizontal, 12)
                   .frame(FlexFrame{.maxWidth = infinity, .minHeight = 44});
    // The background comes after the padding and the frame, so it covers the whole row and not
    // just the words.
    if (picked) {
      row = row.background(full ? fill(Shape::roundedRectangle(12), Tokens::heroWell())
                                : fill(Shape::roundedRectangle(12), ShapeStyle::primary().opacity(0.12)));
    }
    // Makes the empty stretch between the title and the check mark part of the button too.
    return row.contentShape(Shape::rectangle());
  });
  View button = Button(std::move(action), label).invalidatableContent().accessibilityLabel(title);
  // The label is only the title, so the pick is announced through this trait instead of the check
  // mark.
  if (picked) button = button.accessibilityAddTraits(AccessibilityTraits::selected());
  return button;
}

View Members::body() const {
  // Asks for at most one screenful, such as 5 for 5 rows in 1 column, and tells the group whether
  // its choice is currently unused.
  const std::vector<GroupsGlance::Member> shown = group.window(rows * columns, unused.has_value());
  std::vector<View> cells;
  cells.reserve(shown.size());
  for (const GroupsGlance::Member& m : shown) cells.push_back(makeView(MemberRow{group, m}));
  // At least one grid column is kept, even when columns is zero or negative, as a negative count
  // would turn into a huge size.
  std::vector<GridItem> grid(static_cast<std::size_t>(std::max(columns, 1)), GridItem{10, infinity, 10});
  std::vector<View> parts{
      LazyVGrid(std::move(grid), HorizontalAlignment::center, 2, std::move(cells)).opacity(unused ? 0.55 : 1)};

  std::optional<std::string> footer = unused;
  // The unused notice takes the footer first; the count appears only without it. With 12 members
  // and 5 shown, it reads "7 more in Wexl". The subtraction cannot wrap, since this branch
  // requires fewer shown than the total.
  if (!footer && shown.size() < group.total()) {
    const auto more = static_cast<long long>(group.total() - shown.size());
    footer = fnd::localizedFormat("%lld more in Wexl",
                                  "The proxy group widget under the members it shows: how many it leaves out", {more});
  }
  if (footer) {
    parts.push_back(ink(Text(*footer).font(Font::caption()), Ink::Level::secondary)
                        .frame(FlexFrame{.maxWidth = infinity, .minHeight = 30, .alignment = Alignment::leading()})
                        .padding(Edges::leading, 12));
  }
  // Takes up the height left over, which keeps short lists at the top.
  parts.push_back(Spacer(0));
  return VStack(HorizontalAlignment::center, 2, std::move(parts));
}

View ProxyGroupWidgetView::body() const {
  // The environment closure may run after this view is gone, so it captures a copy of the entry.
  const ProxyGroupEntry e = entry;
  return EnvironmentReader([e](const EnvironmentValues& env) {
    const std::string title = e.group ? e.group->name : std::string("Wexl");
    View words = VStack(HorizontalAlignment::leading, 0,
                        {ink(Text(title).font(Font::headline()).lineLimit(1), Ink::Level::primary),
                         ink(Text(e.glance.stateLine()).font(Font::caption()).lineLimit(1), Ink::Level::secondary)})
                     .invalidatableContent()
                     .accessibilityElement(AccessibilityChildBehavior::combine);
    View top = HStack(VerticalAlignment::center, 10,
                      {ink(makeView(WexlMark{22}), Ink::Level::primary), words, Spacer(0),
                       makeView(PowerToggle{e.glance, 52})});
    std::vector<View> parts{top, makeView(ModeBar{e.glance, 44})};
    if (e.group) {
      // Larger text needs taller rows, so accessibility sizes use their own row count.
      const int rows = isAccessibilitySize(env.dynamicTypeSize) ? kAccessibilityRows : kRegularRows;
      parts.push_back(makeView(Members{*e.group, rows, 1, GroupsGlance::unused(e.glance.mode)}));
    } else {
      // The spacers above and below the message share the free height and centre it.
      parts.push_back(Spacer(0));
      parts.push_back(ink(Text(fnd::localized("This profile has no group to pick a proxy in.",
                                              "The proxy group widget when the app publishes no groups"))
                              .font(Font::subheadline())
                              .multilineTextAlignment(TextAlignment::center)
                              .frame(FlexFrame{.maxWidth = infinity}),
                          Ink::Level::secondary));
      parts.push_back(Spacer(0));
    }
    return VStack(HorizontalAlignment::leading, 10, std::move(parts));
  });
}

View ProxyGroupWidgetView::containerBackground() {
  return HeroGround{kGroundScale}.body();
}

// --- The widget ---

std::string ProxyGroupWidget::link(const ProxyGroupEntry& entry) {
  return WexlSystem::proxies(entry.group ? std::optional(entry.group->name) : std::nullopt).absoluteString();
}

// The link is attached to the content, since it changes with the entry, while the configuration is
// built once without one.
View ProxyGroupWidget::content(const ProxyGroupEntry& entry) {
  return makeView(ProxyGroupWidgetView{entry}).widgetURL(link(entry));
}

wk::WidgetConfiguration ProxyGroupWidget::configuration() {
  return wk::AppIntentConfiguration<ProxyGroupEntry, ProxyGroupWidgetIntent>{
      .kind = std::string(WexlSystem::groupWidget),
      .provider = std::make_shared<ProxyGroupProvider>(),
      .content = &ProxyGroupWidget::content,
      .displayName = kDisplayName,
      .description = kDescription,
      .supportedFamilies = {wk::WidgetFamily::systemLarge},
      // The link follows the entry's group: its content carries it.
      .widgetURL = std::nullopt,
      .containerBackground = ProxyGroupWidgetView::containerBackground(),
  };
}

}  // namespace wexl
