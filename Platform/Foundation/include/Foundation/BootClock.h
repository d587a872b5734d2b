// A monotonic clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME), for deadlines that
// must hold across a suspend. Thread safe.
#pragma once

#include <chrono>

namespace fnd {

struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

}  // namespace fnd
