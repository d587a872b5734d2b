// The mutex, its scoped lock and the condition variable at run time: who holds the mutex after each
// step, what the waits give, and that a wait whose predicate throws still leaves the mutex held.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "Foundation/Mutex.h"

namespace {

using namespace std::chrono_literals;

// Long enough that only a lost wake-up or a deadlock can exceed it.
constexpr auto kDeadline = std::chrono::seconds(30);

// Whether another thread finds `mutex` free (it takes it and gives it back at once).
bool freeForOthers(fnd::Mutex& mutex) {
  auto probe = [&mutex] {
    if (!mutex.tryLock()) return false;
    mutex.unlock();
    return true;
  };
  return std::async(std::launch::async, probe).get();
}

TEST(FoundationMutex, LockHoldsUntilItsScopeEndsOrItIsUnlocked) {
  fnd::Mutex mutex;
  EXPECT_TRUE(freeForOthers(mutex));
  {
    fnd::MutexLock lock(mutex);
    EXPECT_FALSE(freeForOthers(mutex));
    lock.unlock();
    EXPECT_TRUE(freeForOthers(mutex));
    lock.lock();
    EXPECT_FALSE(freeForOthers(mutex));
  }
  EXPECT_TRUE(freeForOthers(mutex));
  {
    // Unlocked before its end, the lock leaves the mutex alone when it goes.
    fnd::MutexLock lock(mutex);
    lock.unlock();
  }
  EXPECT_TRUE(freeForOthers(mutex));
  if (mutex.tryLock()) {
    EXPECT_FALSE(freeForOthers(mutex));
    mutex.unlock();
  } else {
    ADD_FAILURE() << "tryLock refused a free mutex";
  }
}

// Guarded state shared by a waiter and a setter, as the layers use it.
class Flag {
 public:
  void set(int value) EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    value_ = value;
    changed_.notifyAll();
  }
  // Waits for a value of at least `wanted` for at most `timeout`; gives what is there then.
  std::pair<bool, int> waitFor(int wanted, std::chrono::milliseconds timeout) EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    const bool ready = changed_.waitFor(lock, timeout, [&]() REQUIRES(mutex_) { return value_ >= wanted; });
    return {ready, value_};
  }
  int waitUntilAtLeast(int wanted) EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    changed_.wait(lock, [&]() REQUIRES(mutex_) { return value_ >= wanted; });
    return value_;
  }
  bool waitUntil(int wanted, std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    return changed_.waitUntil(lock, deadline, [&]() REQUIRES(mutex_) { return value_ >= wanted; });
  }
  // A wait whose predicate throws; reports whether the mutex was still held when the exception came out.
  bool heldAfterThrowingPredicate() EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    try {
      changed_.wait(lock, []() -> bool { throw std::runtime_error("predicate"); });
    } catch (const std::runtime_error&) {
      return !freeForOthers(mutex_);
    }
    return false;
  }
  fnd::Mutex& mutex() { return mutex_; }

 private:
  fnd::Mutex mutex_;
  fnd::ConditionVariable changed_;
  int value_ GUARDED_BY(mutex_) = 0;
};

TEST(FoundationConditionVariable, WaitEndsWhenThePredicateHoldsAfterANotify) {
  Flag flag;
  std::future<int> waiter = std::async(std::launch::async, [&flag] { return flag.waitUntilAtLeast(2); });
  flag.set(1);  // wakes the waiter, whose predicate is still false
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  flag.set(2);
  ASSERT_EQ(waiter.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 2);
  EXPECT_TRUE(freeForOthers(flag.mutex()));
}

TEST(FoundationConditionVariable, TimedWaitsGiveThePredicateAtTheirEnd) {
  Flag flag;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(flag.waitFor(1, 30ms), std::make_pair(false, 0));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 30ms);
  EXPECT_FALSE(flag.waitUntil(1, std::chrono::steady_clock::now() + 10ms));
  EXPECT_TRUE(freeForOthers(flag.mutex()));

  flag.set(1);  // already true: no wait at all
  EXPECT_EQ(flag.waitFor(1, kDeadline), std::make_pair(true, 1));
  EXPECT_TRUE(flag.waitUntil(1, std::chrono::steady_clock::time_point::min()));

  std::future<std::pair<bool, int>> waiter =
      std::async(std::launch::async, [&flag] { return flag.waitFor(3, std::chrono::milliseconds(kDeadline)); });
  flag.set(3);
  ASSERT_EQ(waiter.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(waiter.get(), std::make_pair(true, 3));
}

TEST(FoundationConditionVariable, APredicateThatThrowsLeavesTheMutexHeldByTheLock) {
  Flag flag;
  EXPECT_TRUE(flag.heldAfterThrowingPredicate());
  EXPECT_TRUE(freeForOthers(flag.mutex()));  // and the lock released it at its end, once
  flag.set(5);
  EXPECT_EQ(flag.waitUntilAtLeast(5), 5);
}

TEST(FoundationConditionVariable, NotifyAllWakesEveryWaiter) {
  Flag flag;
  constexpr int kWaiters = 8;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (flag.waitUntilAtLeast(1) == 1) ++woken;
    });
  }
  flag.set(1);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), kWaiters);
}

}  // namespace
