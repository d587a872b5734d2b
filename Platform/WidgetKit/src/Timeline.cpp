#include "WidgetKit/Timeline.h"

#include <algorithm>

namespace wk {

std::string TimelineReloadPolicy::name() const {
  switch (kind) {
    case Kind::atEnd: return "atEnd";
    case Kind::after: return "after";
    case Kind::never: return "never";
  }
  return "atEnd";
}

std::optional<fnd::Date> reloadDate(const TimelineReloadPolicy& policy, const std::vector<fnd::Date>& entryDates,
                                    fnd::Date receivedAt, double minimumInterval) {
  fnd::Date wanted = receivedAt;
  switch (policy.kind) {
    case TimelineReloadPolicy::Kind::never: return std::nullopt;
    case TimelineReloadPolicy::Kind::after: wanted = policy.date; break;
    case TimelineReloadPolicy::Kind::atEnd:
      for (fnd::Date d : entryDates) wanted = std::max(wanted, d);
      break;
  }
  return std::max(wanted, receivedAt + minimumInterval);
}

std::optional<std::size_t> entryIndexAt(const std::vector<fnd::Date>& entryDates, fnd::Date moment) {
  if (entryDates.empty()) return std::nullopt;
  // Entries need not come sorted: the latest one not after the moment, else the earliest.
  std::optional<std::size_t> shown;
  std::size_t earliest = 0;
  for (std::size_t i = 0; i < entryDates.size(); ++i) {
    if (entryDates[i] < entryDates[earliest]) earliest = i;
    if (entryDates[i] <= moment && (!shown || entryDates[i] >= entryDates[*shown])) shown = i;
  }
  return shown.value_or(earliest);
}

std::optional<fnd::Date> nextEntryDate(const std::vector<fnd::Date>& entryDates, fnd::Date moment) {
  std::optional<fnd::Date> next;
  for (fnd::Date d : entryDates) {
    if (d > moment && (!next || d < *next)) next = d;
  }
  return next;
}

}  // namespace wk
