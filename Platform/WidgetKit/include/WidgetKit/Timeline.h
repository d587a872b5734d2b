// Timelines: the entries a widget shows over time and when the host asks for the next timeline; the
// providers that answer a host's three requests (placeholder, snapshot, timeline).
//
// An entry is any copyable value with a `fnd::Date date` member. At a moment t the host shows the last
// entry dated at or before t (the first entry while all are later). The reload policy says when the host
// asks for a new timeline: after a date, at the last entry's date, or never (until the app asks).
//
// Providers answer asynchronously: `getSnapshot` and `getTimeline` call their completion exactly once,
// from any thread. Providers keep no state between requests; one instance may serve requests at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "UI/Geometry.h"
#include "WidgetKit/WidgetFamily.h"

namespace wk {

struct TimelineReloadPolicy {
  enum class Kind { atEnd, after, never };
  Kind kind = Kind::atEnd;
  fnd::Date date{};  // for `after`

  static TimelineReloadPolicy atEnd() { return {Kind::atEnd, {}}; }
  static TimelineReloadPolicy after(fnd::Date date) { return {Kind::after, date}; }
  static TimelineReloadPolicy never() { return {Kind::never, {}}; }

  // "atEnd", "after", "never".
  std::string name() const;
  friend bool operator==(const TimelineReloadPolicy&, const TimelineReloadPolicy&) = default;
};

// When a host asks again for a timeline whose entries are dated `entryDates` and that it received at
// `receivedAt`: the policy's date, or the latest entry date (`receivedAt` when there are none), never
// sooner than `minimumInterval` after `receivedAt` so that a provider cannot make a host spin; none for
// `never`.
std::optional<fnd::Date> reloadDate(const TimelineReloadPolicy& policy, const std::vector<fnd::Date>& entryDates,
                                    fnd::Date receivedAt, double minimumInterval);

// The index of the entry shown at `moment` (see above); none when there are no entries.
std::optional<std::size_t> entryIndexAt(const std::vector<fnd::Date>& entryDates, fnd::Date moment);
// The first entry date after `moment`: when what is shown changes next; none when no entry is later.
std::optional<fnd::Date> nextEntryDate(const std::vector<fnd::Date>& entryDates, fnd::Date moment);

template <class Entry>
struct Timeline {
  std::vector<Entry> entries;
  TimelineReloadPolicy policy = TimelineReloadPolicy::atEnd();
};

// What a request is asked for: the family, the size the widget is drawn at, and whether it is for the
// widget gallery (a preview, which should answer at once from sample data).
struct TimelineProviderContext {
  WidgetFamily family = WidgetFamily::systemSmall;
  ui::Size displaySize;
  bool isPreview = false;
};

// The provider of a static widget.
template <class Entry>
class TimelineProvider {
 public:
  virtual ~TimelineProvider() = default;
  // An entry with sample data, at once; drawn redacted while the real one is being made.
  virtual Entry placeholder(const TimelineProviderContext& context) const = 0;
  // The entry to show now (the gallery, transient views).
  virtual void getSnapshot(const TimelineProviderContext& context, std::function<void(Entry)> completion) const = 0;
  virtual void getTimeline(const TimelineProviderContext& context,
                           std::function<void(Timeline<Entry>)> completion) const = 0;
};

// The provider of a widget the user configures with `Intent` (an `ai::AnyIntent` with parameters).
template <class Entry, class Intent>
class AppIntentTimelineProvider {
 public:
  virtual ~AppIntentTimelineProvider() = default;
  virtual Entry placeholder(const TimelineProviderContext& context) const = 0;
  virtual void snapshot(const Intent& configuration, const TimelineProviderContext& context,
                        std::function<void(Entry)> completion) const = 0;
  virtual void timeline(const Intent& configuration, const TimelineProviderContext& context,
                        std::function<void(Timeline<Entry>)> completion) const = 0;
};

}  // namespace wk
