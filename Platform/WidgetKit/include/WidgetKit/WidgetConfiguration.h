// Widget configurations: what a widget is (kind, names, families, link, background) and how its entries
// become views. A static configuration has no settings of its own; an intent configuration is set up by
// the user through an intent's parameters, which its provider is given with every request.
//
// `WidgetConfiguration` is the form a host sees: the requests with their entries already bound to the
// content, so that a host needs no entry type. An entry's `content` builds the view on the main actor,
// when the host lays it out. The widget URL applies to every click that no button or toggle of the view
// takes (an entry whose content carries a `widgetURL` modifier opens that one instead); the container background is the removable background drawn behind the whole widget in full
// colour (tinted modes remove it).
//
// Thread safety: configurations are immutable values; requests may be made from any thread and call
// their completion exactly once, from any thread. The configuration intent a provider is handed lives for
// the call only: a provider copies from it what it needs later.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "AppIntents/Intent.h"
#include "UI/View.h"
#include "WidgetKit/Timeline.h"
#include "WidgetKit/WidgetFamily.h"

namespace wk {

// The configuration fields every widget has.
struct WidgetInfo {
  std::string kind;
  std::string displayName;
  std::string description;
  std::vector<WidgetFamily> supportedFamilies;
  std::optional<std::string> widgetURL;
  std::optional<ui::View> containerBackground;  // none: the system's widget background
};

template <class Entry>
struct StaticConfiguration {
  std::string kind;
  std::shared_ptr<const TimelineProvider<Entry>> provider;
  std::function<ui::View(const Entry&)> content;
  std::string displayName = {};
  std::string description = {};
  std::vector<WidgetFamily> supportedFamilies = allFamilies();
  std::optional<std::string> widgetURL = std::nullopt;
  std::optional<ui::View> containerBackground = std::nullopt;
};

template <class Entry, class Intent>
struct AppIntentConfiguration {
  std::string kind;
  std::shared_ptr<const AppIntentTimelineProvider<Entry, Intent>> provider;
  std::function<ui::View(const Entry&)> content;
  std::string displayName = {};
  std::string description = {};
  std::vector<WidgetFamily> supportedFamilies = allFamilies();
  std::optional<std::string> widgetURL = std::nullopt;
  std::optional<ui::View> containerBackground = std::nullopt;
};

// An entry as a host holds it.
struct WidgetEntry {
  fnd::Date date;
  std::function<ui::View()> content;  // call on the main actor
};

struct WidgetTimeline {
  std::vector<WidgetEntry> entries;
  TimelineReloadPolicy policy;
  std::vector<fnd::Date> dates() const;
};

class WidgetConfiguration {
 public:
  template <class Entry>
  WidgetConfiguration(StaticConfiguration<Entry> c);  // NOLINT: a configuration of either form
  template <class Entry, class Intent>
  WidgetConfiguration(AppIntentConfiguration<Entry, Intent> c);  // NOLINT

  const WidgetInfo& info() const { return info_; }
  const std::string& kind() const { return info_.kind; }
  bool supports(WidgetFamily family) const;

  // Whether the user configures the widget, and the intent type that does it (none when static).
  bool isConfigurable() const { return static_cast<bool>(makeConfiguration_); }
  std::optional<ai::IntentInfo> configurationInfo() const;
  // A fresh configuration intent with its defaults; nullptr for a static widget.
  std::unique_ptr<ai::AnyIntent> makeConfiguration() const;

  // The three requests. `configuration` is ignored by a static widget; for a configurable one it is an
  // intent made by `makeConfiguration` (nullptr: its defaults). Throws std::invalid_argument when it is
  // an intent of another type.
  WidgetEntry placeholder(const TimelineProviderContext& context) const;
  void snapshot(const TimelineProviderContext& context, const ai::AnyIntent* configuration,
                std::function<void(WidgetEntry)> completion) const;
  void timeline(const TimelineProviderContext& context, const ai::AnyIntent* configuration,
                std::function<void(WidgetTimeline)> completion) const;

 private:
  template <class Entry>
  static WidgetEntry bind(const std::function<ui::View(const Entry&)>& content, Entry entry) {
    fnd::Date date = entry.date;
    return WidgetEntry{date, [content, e = std::move(entry)] { return content(e); }};
  }
  template <class Entry>
  static WidgetTimeline bind(const std::function<ui::View(const Entry&)>& content, Timeline<Entry> t) {
    WidgetTimeline out{{}, t.policy};
    out.entries.reserve(t.entries.size());
    for (Entry& e : t.entries) out.entries.push_back(bind(content, std::move(e)));
    return out;
  }
  template <class Intent>
  static const Intent& configurationOf(const ai::AnyIntent* configuration, Intent& fallback) {
    if (!configuration) return fallback;
    if (auto* typed = dynamic_cast<const Intent*>(configuration)) return *typed;
    throw std::invalid_argument("the configuration is an intent of another type");
  }

  WidgetInfo info_;
  std::function<std::unique_ptr<ai::AnyIntent>()> makeConfiguration_;
  std::function<WidgetEntry(const TimelineProviderContext&)> placeholder_;
  std::function<void(const TimelineProviderContext&, const ai::AnyIntent*, std::function<void(WidgetEntry)>)> snapshot_;
  std::function<void(const TimelineProviderContext&, const ai::AnyIntent*, std::function<void(WidgetTimeline)>)>
      timeline_;
};

template <class Entry>
WidgetConfiguration::WidgetConfiguration(StaticConfiguration<Entry> c)
    : info_{c.kind, c.displayName, c.description, c.supportedFamilies, c.widgetURL, c.containerBackground} {
  if (!c.provider || !c.content) throw std::invalid_argument("widget " + c.kind + " needs a provider and a content");
  auto provider = c.provider;
  auto content = c.content;
  placeholder_ = [provider, content](const TimelineProviderContext& ctx) {
    return bind(content, provider->placeholder(ctx));
  };
  snapshot_ = [provider, content](const TimelineProviderContext& ctx, const ai::AnyIntent*,
                                  std::function<void(WidgetEntry)> done) {
    provider->getSnapshot(ctx, [content, done = std::move(done)](Entry e) { done(bind(content, std::move(e))); });
  };
  timeline_ = [provider, content](const TimelineProviderContext& ctx, const ai::AnyIntent*,
                                  std::function<void(WidgetTimeline)> done) {
    provider->getTimeline(
        ctx, [content, done = std::move(done)](Timeline<Entry> t) { done(bind(content, std::move(t))); });
  };
}

template <class Entry, class Intent>
WidgetConfiguration::WidgetConfiguration(AppIntentConfiguration<Entry, Intent> c)
    : info_{c.kind, c.displayName, c.description, c.supportedFamilies, c.widgetURL, c.containerBackground} {
  if (!c.provider || !c.content) throw std::invalid_argument("widget " + c.kind + " needs a provider and a content");
  auto provider = c.provider;
  auto content = c.content;
  makeConfiguration_ = [] { return std::unique_ptr<ai::AnyIntent>(std::make_unique<Intent>()); };
  placeholder_ = [provider, content](const TimelineProviderContext& ctx) {
    return bind(content, provider->placeholder(ctx));
  };
  snapshot_ = [provider, content](const TimelineProviderContext& ctx, const ai::AnyIntent* configuration,
                                  std::function<void(WidgetEntry)> done) {
    Intent fallback;
    provider->snapshot(configurationOf(configuration, fallback), ctx,
                       [content, done = std::move(done)](Entry e) { done(bind(content, std::move(e))); });
  };
  timeline_ = [provider, content](const TimelineProviderContext& ctx, const ai::AnyIntent* configuration,
                                  std::function<void(WidgetTimeline)> done) {
    Intent fallback;
    provider->timeline(configurationOf(configuration, fallback), ctx,
                       [content, done = std::move(done)](Timeline<Entry> t) { done(bind(content, std::move(t))); });
  };
}

}  // namespace wk
