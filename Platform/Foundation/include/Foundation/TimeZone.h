// A time zone: the rules that turn a point in time into a region's wall-clock time, named by an IANA
// identifier ("Europe/Berlin", "America/New_York", "UTC") or a fixed offset ("GMT+05:30"), with the
// rules from ICU's time zone data.
//
// The current zone is the in-process one when a program or a test has set it. Otherwise it follows
// `TZ` the way the C library does: a zone identifier, optionally after ":" or as a path ending in
// ".../zoneinfo/<identifier>"; set but empty, or a value that names no zone (POSIX rules such as
// "CET-1CEST,M3.5.0,M10.5.0/3" included), is UTC. Without `TZ` it is the system's zone as ICU detects
// it (`/etc/localtime`), UTC when that fails. `TZ` is read on every call; the system's zone is detected
// when first needed and again after `TZ` has changed.
//
// Thread safety: a TimeZone is an immutable value whose copies share their rules; `current` and
// `setCurrent` may be called from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Date.h"

namespace fnd {

class TimeZone {
 public:
  static constexpr std::size_t kMaxIdentifierLength = 128;

  // The zone named `identifier`, which is case-sensitive ("Europe/Berlin", "UTC", "GMT+05:30").
  // Throws std::invalid_argument when no zone has that name.
  explicit TimeZone(std::string_view identifier);

  // The in-process zone if one is set, otherwise the environment's (see above).
  static TimeZone current();
  // Sets the in-process zone; none goes back to following the environment.
  static void setCurrent(std::optional<TimeZone> zone);

  // The identifier as ICU knows it ("Europe/Berlin"; "GMT+5" reads "GMT+05:00").
  const std::string& identifier() const { return identifier_; }
  // How far the zone's wall clock is ahead of UTC at `date`, daylight saving time included. For a date
  // that is not finite or beyond ICU's range (about 5.8 million years), the zone's standard offset.
  int secondsFromGMT(Date date) const;

  friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.identifier_ == b.identifier_; }

 private:
  struct Rules;
  TimeZone(std::string identifier, std::shared_ptr<const Rules> rules);
  static TimeZone fromEnvironment(const char* tz);

  std::string identifier_;
  std::shared_ptr<const Rules> rules_;
};

}  // namespace fnd
