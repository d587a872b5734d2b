// Wall-clock dates and the monotonic clock that counts through sleep.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

#include "Foundation/BootClock.h"
#include "Foundation/Date.h"
#include "Foundation/SystemCalls.h"

namespace {

using fnd::Date;

std::chrono::nanoseconds rawBootTime() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TEST(FoundationDate, ReferenceDateIsSecondsAfterTheUnixEpoch) {
  EXPECT_EQ(fnd::kTimeIntervalBetween1970AndReferenceDate, 978307200.0);
  const struct {
    double since1970;
    double sinceReference;
  } cases[] = {
      {978307200.0, 0.0},  {0.0, -978307200.0}, {1'000'000'000.0, 21692800.0}, {1'797'589'201.142838, 819282001.142838},
      {978307199.5, -0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since1970);
    const Date date = Date::sinceUnixEpoch(c.since1970);
    EXPECT_DOUBLE_EQ(date.timeIntervalSinceReferenceDate, c.sinceReference);
    EXPECT_DOUBLE_EQ(date.timeIntervalSince1970(), c.since1970);
    EXPECT_DOUBLE_EQ(Date{c.sinceReference}.timeIntervalSince1970(), c.since1970);
  }
  static_assert(Date::sinceUnixEpoch(978307260.0).timeIntervalSinceReferenceDate == 60.0);
}

TEST(FoundationDate, NowIsTheWallClock) {
  for (int i = 0; i < 3; ++i) {
    const time_t before = ::time(nullptr);
    const double now = Date::now().timeIntervalSince1970();
    const time_t after = ::time(nullptr);
    // time() truncates to whole seconds, so `now` lies in [before, after + 1).
    EXPECT_GE(now, static_cast<double>(before));
    EXPECT_LT(now, static_cast<double>(after) + 1.0);
  }
}

TEST(FoundationBootClock, IsMonotonicAndReadsCLOCK_BOOTTIME) {
  static_assert(fnd::BootClock::is_steady);
  fnd::BootClock::time_point previous = fnd::BootClock::now();
  for (int i = 0; i < 1000; ++i) {
    const std::chrono::nanoseconds before = rawBootTime();
    const fnd::BootClock::time_point now = fnd::BootClock::now();
    const std::chrono::nanoseconds after = rawBootTime();
    ASSERT_GE(now, previous);
    ASSERT_GE(now.time_since_epoch(), before);
    ASSERT_LE(now.time_since_epoch(), after);
    previous = now;
  }
}

TEST(FoundationBootClock, SystemCallsBootTimeIsTheSameClockInSeconds) {
  const double before = std::chrono::duration<double>(rawBootTime()).count();
  const double seconds = fnd::SystemCalls::real().bootTime();
  const double after = std::chrono::duration<double>(rawBootTime()).count();
  EXPECT_GE(seconds, before - 1e-6);
  EXPECT_LE(seconds, after + 1e-6);
}

}  // namespace
