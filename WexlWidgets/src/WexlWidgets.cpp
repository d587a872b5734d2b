#include "WexlWidgets/WexlWidgets.h"

#include <array>
#include <memory>
#include <utility>

#include <Foundation/Executor.h>

#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/IntentsPackage.h"
#include "WexlIntents/WexlSystem.h"
#include "WexlWidgets/ProxyGroupWidget.h"
#include "WexlWidgets/ConnectionControl.h"

namespace wexl {

namespace {

// By the phase's declaration order: off, connecting, on, disconnecting, unavailable, unknown.
constexpr std::array<std::chrono::seconds, 6> kRefreshIntervals{
    std::chrono::seconds(3600), std::chrono::seconds(60),   std::chrono::seconds(900),
    std::chrono::seconds(60),   std::chrono::seconds(3600), std::chrono::seconds(60)};

}  // namespace

std::chrono::seconds refreshInterval(ConnectionGlance::Phase phase) {
  return kRefreshIntervals.at(static_cast<std::size_t>(phase));
}

ConnectionEntry ConnectionProvider::placeholder(const wk::TimelineProviderContext&) const {
  return {fnd::Date::now(), ConnectionGlance::preview()};
}

void ConnectionProvider::getSnapshot(const wk::TimelineProviderContext& context,
                                     std::function<void(ConnectionEntry)> completion) const {
  // The gallery is answered at once from the sample, without touching the shared state.
  if (context.isPreview) {
    completion(placeholder(context));
    return;
  }
  fnd::Executor::shared().submit([completion = std::move(completion)] {
    ConnectionGlance glance = ConnectionGlance::current().get();
    completion({fnd::Date::now(), std::move(glance)});
  });
}

void ConnectionProvider::getTimeline(const wk::TimelineProviderContext&,
                                     std::function<void(wk::Timeline<ConnectionEntry>)> completion) const {
  fnd::Executor::shared().submit([completion = std::move(completion)] {
    completion(timeline(ConnectionGlance::current().get(), fnd::Clock::system()));
  });
}

wk::Timeline<ConnectionEntry> ConnectionProvider::timeline(ConnectionGlance glance, const fnd::Clock& clock) {
  const ConnectionGlance::Phase phase = glance.phase;
  wk::Timeline<ConnectionEntry> t;
  t.entries.push_back({clock.now(), std::move(glance)});
  t.policy = wk::TimelineReloadPolicy::after(clock.now() + static_cast<double>(refreshInterval(phase).count()));
  return t;
}

wk::WidgetConfiguration ConnectionWidget::configuration() {
  return wk::StaticConfiguration<ConnectionEntry>{
      .kind = std::string(WexlSystem::connectionWidget),
      .provider = std::make_shared<ConnectionProvider>(),
      .content = [](const ConnectionEntry& e) { return ui::makeView(ConnectionWidgetView{e.glance}); },
      .displayName = kDisplayName,
      .description = kDescription,
      .supportedFamilies = {wk::WidgetFamily::systemSmall, wk::WidgetFamily::systemMedium},
      .widgetURL = WexlSystem::url(WexlSystem::Link::home).absoluteString(),
      // The ground does not depend on the glance, only on the family the host draws.
      .containerBackground = ConnectionWidgetView{ConnectionGlance::nothingPublished()}.containerBackground(),
  };
}

void WexlWidgetIntents::registerIntents(ai::IntentRegistry& registry) {
  WexlIntentsPackage::registerIntents(registry);
  registry.add<ProxyGroupWidgetIntent>();
}

void WexlWidgetIntents::registerQueries(ai::QueryRegistry& registry) {
  WexlIntentsPackage::registerQueries(registry);
  // Read in the plug-in from the published groups glance: no app call.
  registry.add<PublishedGroupQuery>("PublishedGroupQuery");
}

std::vector<wk::WidgetBundleMember> WexlWidgets::members() {
  std::vector<wk::WidgetBundleMember> members;
  members.emplace_back(ConnectionWidget::configuration());
  members.emplace_back(ProxyGroupWidget::configuration());
  // The controls of the running system: those of version 27 and later or those of earlier systems (by
  // fnd::operatingSystemVersion(), asked on every call), never both.
  for (wk::ControlConfiguration& control : controlsForRunningSystem()) members.emplace_back(std::move(control));
  return members;
}

wk::WidgetBundle WexlWidgets::bundle() {
  // On the desktop's tray and quick settings: the connection switch; the medium widget's mode bar with
  // the mode control; the exit node control; the large group widget's members; the medium widget's link.
  const wk::SurfaceWidget bar{std::string(WexlSystem::connectionWidget), wk::WidgetFamily::systemMedium};
  wk::DesktopSurface surface{
      .primaryControl = std::string(WexlSystem::connectionControl),
      .sections = {{.choices = bar, .controls = {std::string(WexlSystem::modeControl)}},
                   {.choices = std::nullopt, .controls = {std::string(WexlSystem::exitControl)}}},
      .rows = wk::SurfaceWidget{std::string(WexlSystem::groupWidget), wk::WidgetFamily::systemLarge},
      .link = bar,
  };
  return wk::WidgetBundle(&WexlWidgets::members, std::string(WexlSystem::appIdentifier), std::move(surface));
}

}  // namespace wexl
