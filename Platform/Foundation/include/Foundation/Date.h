// A point in time, held as seconds since 2001-01-01T00:00:00Z (the reference date) in a double.
//
// A plain value: copy freely, compare exactly. Not all doubles are meaningful dates: callers that take a
// date from outside check `isFinite()` before relying on it.
#pragma once

#include <cmath>
#include <compare>

namespace fnd {

// Seconds between 1970-01-01T00:00:00Z and the reference date.
inline constexpr double kTimeIntervalBetween1970AndReferenceDate = 978307200.0;

struct Date {
  double timeIntervalSinceReferenceDate = 0;

  // The current wall-clock time.
  static Date now();
  static constexpr Date sinceUnixEpoch(double seconds) {
    return Date{seconds - kTimeIntervalBetween1970AndReferenceDate};
  }

  constexpr double timeIntervalSince1970() const {
    return timeIntervalSinceReferenceDate + kTimeIntervalBetween1970AndReferenceDate;
  }
  constexpr double timeIntervalSince(Date other) const {
    return timeIntervalSinceReferenceDate - other.timeIntervalSinceReferenceDate;
  }
  bool isFinite() const { return std::isfinite(timeIntervalSinceReferenceDate); }

  constexpr Date addingTimeInterval(double seconds) const { return Date{timeIntervalSinceReferenceDate + seconds}; }
  friend constexpr Date operator+(Date d, double seconds) { return d.addingTimeInterval(seconds); }
  friend constexpr Date operator-(Date d, double seconds) { return d.addingTimeInterval(-seconds); }

  friend constexpr bool operator==(Date, Date) = default;
  friend constexpr auto operator<=>(Date a, Date b) {
    return a.timeIntervalSinceReferenceDate <=> b.timeIntervalSinceReferenceDate;
  }
};

}  // namespace fnd
