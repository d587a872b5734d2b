#include "Foundation/Clock.h"

namespace fnd {

namespace {

class SystemClock final : public Clock {
 public:
  Date now() const override { return Date::now(); }
};

}  // namespace

Clock& Clock::system() {
  // Built on first use and never destroyed, so it can be read during the exit of other statics.
  static SystemClock* const clock = new SystemClock();
  return *clock;
}

}  // namespace fnd
