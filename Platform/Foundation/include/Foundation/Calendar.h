// Calendar questions about dates: which day of the Gregorian calendar a date falls on in a time zone.
//
// A day runs from one local midnight to the next in the zone, so days that daylight saving time makes
// 23 or 25 hours long count as one day each.
//
// Thread safety: the operations may run on any thread.
#pragma once

#include "Foundation/Date.h"
#include "Foundation/TimeZone.h"

namespace fnd {

class Calendar {
 public:
  Calendar() = delete;

  // True when `a` and `b` fall on the same calendar day in `zone`. False when either date is not finite
  // or beyond ICU's range (about 5.8 million years either side of 1970).
  static bool isDateInSameDay(Date a, Date b, const TimeZone& zone = TimeZone::current());
};

}  // namespace fnd
