/*
 * Reads the real-time clock as fractional seconds since 1970.
 */
#include "Foundation/Date.h"

#include <time.h>

namespace fnd {

Date Date::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return sinceUnixEpoch(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9);
}

}  // namespace fnd
