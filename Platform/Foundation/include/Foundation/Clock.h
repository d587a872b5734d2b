// Where "now" comes from. Everything that shows or judges time (a record's freshness, "seen today", a
// session's age, a preview's sample time) takes a `Clock` and asks it, so that a test, a golden output
// or a gallery can fix the moment while the program uses the wall clock.
//
// `Clock::system()` is the wall clock (CLOCK_REALTIME, as `Date::now()`), unless the environment fixes
// it: with $CLOCK_FIXED_AT set to a moment (seconds since 2001-01-01T00:00:00Z, or a UTC time written
// YYYY-MM-DDTHH:MM:SSZ) it says that moment, in this process and in the programs it starts, so that a
// session of several programs (an app writing its records, a host drawing them) can be replayed to the
// byte. Only what shows or judges time reads this clock; deadlines and timeouts use `Date::now()` or a
// monotonic clock and keep running. A value that is no moment is ignored, with one warning on stderr.
// `FixedClock` says whatever moment it was set to until it is set again or advanced; it never moves by
// itself.
//
// Thread safety: `now()` may be called from any thread on any clock. A `FixedClock` may be set or
// advanced while other threads read it; each read sees one whole value. An operation that keeps a
// clock by reference for work that runs later (a future, a task) needs the clock to outlive that work;
// the system clock lives as long as the process.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "Foundation/Date.h"

namespace fnd {

class Clock {
 public:
  virtual ~Clock() = default;

  // The current moment as this clock tells it.
  virtual Date now() const = 0;

  // The wall clock of the process (or the moment $CLOCK_FIXED_AT fixes); one object, never destroyed.
  static Clock& system();

  // The moment `text` names, as $CLOCK_FIXED_AT is read: seconds since the reference date, or
  // YYYY-MM-DDTHH:MM:SS[.fff]Z; none for anything else.
  static std::optional<Date> momentNamed(std::string_view text);

 protected:
  Clock() = default;
  Clock(const Clock&) = default;
  Clock& operator=(const Clock&) = default;
};

// A clock that stands still at a moment the owner chooses.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Date now) : now_(now.timeIntervalSinceReferenceDate) {}

  Date now() const override { return Date{now_.load(std::memory_order_relaxed)}; }
  // From now on the clock says `now`.
  void set(Date now) { now_.store(now.timeIntervalSinceReferenceDate, std::memory_order_relaxed); }
  // Moves the clock by `seconds` (backwards when negative).
  void advance(double seconds) { now_.fetch_add(seconds, std::memory_order_relaxed); }

 private:
  std::atomic<double> now_;
};

}  // namespace fnd
