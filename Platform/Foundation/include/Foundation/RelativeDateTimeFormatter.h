// How far a date lies from a reference date, in words of a locale: "2 hours ago", "in 5 minutes",
// "vor 2 Stunden", with ICU's relative date and time patterns.
//
// The unit is the largest one the distance fills at least once — seconds, minutes, hours, days, weeks
// (7 days), months (30 days) or years (365 days) — and the count is whole, what is left over dropped:
// 119 seconds before is "1 minute ago".
//
// Thread safety: the operations may run on any thread; each thread keeps its own ICU formatters.
#pragma once

#include <string>

#include "Foundation/Date.h"
#include "Foundation/Locale.h"

namespace fnd {

class RelativeDateTimeFormatter {
 public:
  RelativeDateTimeFormatter() = delete;

  // `date` as seen from `reference`, full unit names. Empty when either is not finite.
  static std::string localizedString(Date date, Date reference, const Locale& locale = Locale::current());
};

}  // namespace fnd
