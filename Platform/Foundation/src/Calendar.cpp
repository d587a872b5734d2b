#include "Foundation/Calendar.h"

#include <cmath>
#include <optional>

namespace fnd {

namespace {

// Seconds in ICU's range of dates (about ±5.8 million years around 1970).
constexpr double kMaxSeconds = 183882168921600.0;

// The number of the local day that `date` falls on in `zone`, counted from 1970-01-01.
std::optional<double> localDay(Date date, const TimeZone& zone) {
  const double seconds = date.timeIntervalSince1970();
  if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxSeconds) return std::nullopt;
  return std::floor((seconds + zone.secondsFromGMT(date)) / 86400.0);
}

}  // namespace

bool Calendar::isDateInSameDay(Date a, Date b, const TimeZone& zone) {
  const std::optional<double> dayA = localDay(a, zone);
  const std::optional<double> dayB = localDay(b, zone);
  return dayA && dayB && *dayA == *dayB;
}

}  // namespace fnd
