// Dates and times as text for a locale and a time zone, in the locale's calendar (Gregorian for most),
// with the patterns of ICU's locale data.
//
// A date that is not finite, or beyond ICU's range of about 5.8 million years, gives an empty text.
//
// Thread safety: the operations may run on any thread; each thread keeps its own ICU formatters, made
// when a locale and pattern are first used on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Foundation/Date.h"
#include "Foundation/Locale.h"
#include "Foundation/TimeZone.h"

namespace fnd {

class DateFormatter {
 public:
  DateFormatter() = delete;

  static constexpr std::size_t kMaxSkeletonLength = 64;

  // The time of day in the locale's short style: "9:41\u202FAM" in en_US (a narrow no-break space before
  // the day period), "09:41" in de_DE.
  static std::string shortTime(Date date, const Locale& locale = Locale::current(),
                               const TimeZone& zone = TimeZone::current());

  // The date in the locale's best pattern for `skeleton`, which says which fields appear and how long
  // each is, not their order or punctuation ("j" is the locale's preferred hour). "MMMdjmm" gives
  // "Mar 5, 9:41\u202FAM" in en_US and "5. März, 09:41" in de_DE. Empty when the skeleton is empty,
  // longer than `kMaxSkeletonLength` or has no field ICU recognises.
  static std::string string(Date date, std::string_view skeleton, const Locale& locale = Locale::current(),
                            const TimeZone& zone = TimeZone::current());
};

}  // namespace fnd
