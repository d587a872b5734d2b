// Wall-clock dates, the clocks that say "now", and the monotonic clock that counts through sleep.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <thread>
#include <vector>

#include "Foundation/BootClock.h"
#include "Foundation/Clock.h"
#include "Foundation/Date.h"
#include "Foundation/SystemCalls.h"
#include "support/TestSupport.h"

namespace {

using fnd::Date;

// Checks each clock by reading an independent source just before and just after it and requiring
// the answer to lie between the two readings. The wall clock is bracketed by realtime system calls
// and the boot clock by the helper below, which turns a CLOCK_BOOTTIME reading into nanoseconds.
// Clocks that can be pinned to a moment, by an environment variable or by a setter, are compared
// with exact values instead. Dates are counted in seconds from the reference date throughout, so
// the conversion tested first underlies the later expectations.
std::chrono::nanoseconds rawBootTime() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TEST(FoundationDate, ReferenceDateIsSecondsAfterTheUnixEpoch) {
  EXPECT_EQ(fnd::kTimeIntervalBetween1970AndReferenceDate, 978307200.0);
  // Each row is one moment on both scales, their difference being the offset: 1000000000 -
  // 978307200 = 21692800. Moments before the reference date come out negative, as 978307199.5
  // gives -0.5.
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
  // Conversion has to stay usable in constant expressions; otherwise this line stops the build.
  static_assert(Date::sinceUnixEpoch(978307260.0).timeIntervalSinceReferenceDate == 60.0);
}

TEST(FoundationDate, NowIsTheWallClock) {
  // Read the wall clock itself around the call: time() reads a coarse copy of it that may lag by a tick.
  const auto wall = [] {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
  };
  for (int i = 0; i < 3; ++i) {
    const double before = wall();
    const double now = Date::now().timeIntervalSince1970();
    const double after = wall();
    // Equality is allowed on both sides, since neighbouring readings can round to the same double.
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
  }
}

TEST(FoundationClock, TheSystemClockIsTheWallClock) {
  fnd::Clock& clock = fnd::Clock::system();
  EXPECT_EQ(&clock, &fnd::Clock::system()) << "one object";
  for (int i = 0; i < 3; ++i) {
    const time_t before = ::time(nullptr);
    const double now = clock.now().timeIntervalSince1970();
    const time_t after = ::time(nullptr);
    // time() drops the fraction of a second, so this lower bound is a whole number.
    EXPECT_GE(now, static_cast<double>(before));
    EXPECT_LT(now, static_cast<double>(after) + 1.0);
  }
}

TEST(FoundationClock, TheEnvironmentFixesTheSystemClockWithAMomentItNames) {
  // Plain numbers count from the reference date, not from 1970. 2027-01-01 is 9496 days after it,
  // so 09:41 UTC is 9496 * 86400 + 34860 = 820489260.
  const struct {
    const char* text;
    std::optional<double> moment;  // none: no moment, the wall clock stays
  } cases[] = {
      {"820500000", 820500000.0},
      {"820500000.25", 820500000.25},
      {"-1", -1.0},
      {"2027-01-01T09:41:00Z", 820489260.0},
      {"2027-01-01T09:41:00.5Z", 820489260.5},
      {"2027-01-01T09:41:00", std::nullopt},   // a local time is no moment
      {"2027-01-01T09:41:00+01:00", std::nullopt},
      {"2027-01-01T09:41:00.Z", std::nullopt},
      {"soon", std::nullopt},
      {"12 o'clock", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Date> named = fnd::Clock::momentNamed(c.text);
    // Fatal on a mismatch, because the row's moment decides below whether the parsed value is
    // dereferenced.
    ASSERT_EQ(named.has_value(), c.moment.has_value());
    if (c.moment) {
      EXPECT_DOUBLE_EQ(named->timeIntervalSinceReferenceDate, *c.moment);
    }
    // The variable changes on every row within one process, so the system clock must follow its
    // current value and not keep the first one it saw.
    wexl::testing::ScopedEnv fixed("CLOCK_FIXED_AT", c.text);
    const double before = Date::now().timeIntervalSinceReferenceDate;
    const double now = fnd::Clock::system().now().timeIntervalSinceReferenceDate;
    const double after = Date::now().timeIntervalSinceReferenceDate;
    if (c.moment) {
      EXPECT_DOUBLE_EQ(now, *c.moment);
      EXPECT_GE(Date::now().timeIntervalSinceReferenceDate, before) << "Date::now() keeps the wall clock";
    } else {
      // A text that names no moment must leave the clock running, so the reading falls between two
      // of Date::now().
      EXPECT_GE(now, before);
      EXPECT_LE(now, after);
    }
  }
  wexl::testing::ScopedEnv unset("CLOCK_FIXED_AT", std::nullopt);
  const double before = Date::now().timeIntervalSinceReferenceDate;
  EXPECT_GE(fnd::Clock::system().now().timeIntervalSinceReferenceDate, before) << "unset: the wall clock again";
}

TEST(FoundationClock, AFixedClockSaysWhatItWasSetTo) {
  fnd::FixedClock clock(Date{819282000.5});
  // Reads go through the base interface while changes go through the concrete clock, so both must
  // reach the same stored date.
  const fnd::Clock& asClock = clock;
  EXPECT_EQ(asClock.now(), Date{819282000.5});
  EXPECT_EQ(asClock.now(), Date{819282000.5}) << "it never moves by itself";
  // 819282000.5 + 3725 = 819285725.5. Halves are exact in a double, so plain equality works here.
  clock.advance(3725);
  EXPECT_EQ(asClock.now(), Date{819285725.5});
  clock.advance(-0.5);
  EXPECT_EQ(asClock.now(), Date{819285725});
  clock.set(Date{-1});
  EXPECT_EQ(asClock.now(), Date{-1});
}

TEST(FoundationClock, AFixedClockMovedByOneThreadIsReadWholeByOthers) {
  // Readers see only values the writer stored (whole numbers of quarters here), never a torn one, and
  // concurrent advances add up.
  fnd::FixedClock clock(Date{0});
  std::atomic<bool> done{false};
  std::atomic<bool> torn{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // Every stored value is a multiple of 0.25, so four times it is whole: 0.75 gives 3. A
        // fraction left over means the value was never stored.
        const double t = clock.now().timeIntervalSinceReferenceDate * 4;
        if (t != static_cast<double>(static_cast<long long>(t))) torn.store(true);
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&] {
      // 0.25 is exact in binary, so the sum gathers no rounding error in whatever order the two
      // writers interleave.
      for (int i = 0; i < 10000; ++i) clock.advance(0.25);
    });
  }
  for (std::thread& t : writers) t.join();
  // Set only once the writers have finished, so the readers keep polling through all the advances.
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_FALSE(torn.load());
  // 2 writers * 10000 advances * 0.25 = 5000; a lost update would leave less.
  EXPECT_EQ(clock.now(), Date{5000});
}

TEST(FoundationBootClock, IsMonotonicAndReadsCLOCK_BOOTTIME) {
  static_assert(fnd::BootClock::is_steady);
  fnd::BootClock::time_point previous = fnd::BootClock::now();
  for (int i = 0; i < 1000; ++i) {
    const std::chrono::nanoseconds before = rawBootTime();
    const fnd::BootClock::time_point now = fnd::BootClock::now();
    const std::chrono::nanoseconds after = rawBootTime();
    // Two readings may be equal, so steady here means never going back, not always moving on.
    ASSERT_GE(now, previous);
    // Comparing the time since the epoch with the raw reading also pins the epoch: an offset from
    // CLOCK_BOOTTIME would fall outside the bracket.
    ASSERT_GE(now.time_since_epoch(), before);
    ASSERT_LE(now.time_since_epoch(), after);
    previous = now;
  }
}

TEST(FoundationBootClock, SystemCallsBootTimeIsTheSameClockInSeconds) {
  const double before = std::chrono::duration<double>(rawBootTime()).count();
  const double seconds = fnd::SystemCalls::real().bootTime();
  const double after = std::chrono::duration<double>(rawBootTime()).count();
  // The microsecond of slack absorbs rounding when nanosecond counts become seconds in a double.
  EXPECT_GE(seconds, before - 1e-6);
  EXPECT_LE(seconds, after + 1e-6);
}

}  // namespace
