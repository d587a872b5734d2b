// The shared concurrent executor: where jobs run, their priorities, results and nested waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Foundation/Executor.h"

namespace {

using fnd::Executor;
using fnd::Future;
using fnd::TaskPriority;
namespace Task = fnd::Task;

// Long enough that only a deadlock or a lost job can exceed it.
constexpr auto kDeadline = std::chrono::seconds(30);

const TaskPriority kPriorities[] = {TaskPriority::background, TaskPriority::utility, TaskPriority::medium,
                                    TaskPriority::userInitiated};

unsigned machineThreads() {
  return std::max(2u, std::thread::hardware_concurrency());
}

TEST(FoundationExecutor, SubmitRunsOnAWorkerThread) {
  EXPECT_FALSE(Executor::shared().isCurrent());
  const std::thread::id caller = std::this_thread::get_id();
  Future<std::pair<std::thread::id, bool>> future = Executor::shared().submit(
      [] { return std::make_pair(std::this_thread::get_id(), Executor::shared().isCurrent()); });
  ASSERT_TRUE(future.waitFor(kDeadline));
  const auto [worker, isCurrent] = future.get();
  EXPECT_NE(worker, caller);
  EXPECT_TRUE(isCurrent);
  EXPECT_FALSE(Executor::shared().isCurrent());
}

TEST(FoundationExecutor, GivesResultsIncludingMoveOnlyOnes) {
  Future<std::unique_ptr<std::string>> text =
      Executor::shared().submit([] { return std::make_unique<std::string>("x"); });
  std::atomic<bool> ran{false};
  Future<void> nothing = Task::detached(TaskPriority::utility, [&ran] { ran = true; });
  ASSERT_TRUE(text.waitFor(kDeadline));
  EXPECT_EQ(*text.get(), "x");
  nothing.get();
  EXPECT_TRUE(ran.load());
}

TEST(FoundationExecutor, ExceptionsRethrowFromGet) {
  struct Custom {
    int code;
  };
  Future<int> failing = Executor::shared().submit([]() -> int { throw std::runtime_error("boom"); });
  Future<void> failingVoid = Task::detached(TaskPriority::background, [] { throw Custom{42}; });
  try {
    failing.get();
    ADD_FAILURE() << "get() returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  try {
    failingVoid.get();
    ADD_FAILURE() << "get() returned";
  } catch (const Custom& e) {
    EXPECT_EQ(e.code, 42);
  }
  // The worker that ran them goes on working.
  Future<int> after = Executor::shared().submit([] { return 7; });
  ASSERT_TRUE(after.waitFor(kDeadline));
  EXPECT_EQ(after.get(), 7);
}

TEST(FoundationExecutor, OutsideAnyJobThePriorityIsMedium) {
  EXPECT_EQ(Task::currentPriority(), TaskPriority::medium);
  std::thread other([] { EXPECT_EQ(Task::currentPriority(), TaskPriority::medium); });
  other.join();
  Task::detached(TaskPriority::userInitiated, [] {}).get();
  EXPECT_EQ(Task::currentPriority(), TaskPriority::medium);
}

TEST(FoundationExecutor, JobsSeeTheirPriorityAndSubmitInheritsIt) {
  for (TaskPriority priority : kPriorities) {
    SCOPED_TRACE(static_cast<int>(priority));
    struct Seen {
      TaskPriority outer, inner, explicitChild, afterWait;
    };
    Future<Seen> detached = Task::detached(priority, [] {
      Seen seen{};
      seen.outer = Task::currentPriority();
      seen.inner = Executor::shared().submit([] { return Task::currentPriority(); }).get();
      seen.explicitChild =
          Executor::shared().submit(TaskPriority::background, [] { return Task::currentPriority(); }).get();
      seen.afterWait = Task::currentPriority();
      return seen;
    });
    ASSERT_TRUE(detached.waitFor(kDeadline));
    const Seen seen = detached.get();
    EXPECT_EQ(seen.outer, priority);
    EXPECT_EQ(seen.inner, priority);
    EXPECT_EQ(seen.explicitChild, TaskPriority::background);
    EXPECT_EQ(seen.afterWait, priority);

    Future<TaskPriority> submitted = Executor::shared().submit(priority, [] { return Task::currentPriority(); });
    EXPECT_EQ(submitted.get(), priority);
  }
}

// Many workers taking jobs of different priorities at once: each job must see its own.
TEST(FoundationExecutor, EveryJobSeesItsOwnPriorityUnderContention) {
  const unsigned producers = machineThreads();
  constexpr int kJobsPerProducer = 2000;
  std::atomic<int> wrong{0};
  std::vector<Future<void>> producing;
  for (unsigned p = 0; p < producers; ++p) {
    producing.push_back(Task::detached(kPriorities[p % 4], [&wrong, p] {
      std::vector<Future<void>> jobs;
      jobs.reserve(kJobsPerProducer);
      for (int i = 0; i < kJobsPerProducer; ++i) {
        const TaskPriority priority = kPriorities[(p + static_cast<unsigned>(i)) % 4];
        jobs.push_back(Executor::shared().submit(priority, [&wrong, priority] {
          if (Task::currentPriority() != priority) ++wrong;
        }));
      }
      for (Future<void>& job : jobs) job.wait();
    }));
  }
  for (Future<void>& f : producing) ASSERT_TRUE(f.waitFor(kDeadline));
  EXPECT_EQ(wrong.load(), 0) << "of " << producers * kJobsPerProducer << " jobs";
}

// Waiting inside a job, to depth and breadth beyond the pool's size, always finishes.
TEST(FoundationExecutor, NestedWaitsDoNotDeadlock) {
  const unsigned fanOut = 4 * machineThreads();

  // Every parent is running and blocked at once before any child is submitted.
  std::latch allParentsRunning(fanOut);
  std::vector<Future<int>> parents;
  for (unsigned i = 0; i < fanOut; ++i) {
    parents.push_back(Executor::shared().submit([&allParentsRunning, i] {
      {
        Executor::BlockingScope blocked;
        allParentsRunning.arrive_and_wait();
      }
      Future<int> child = Executor::shared().submit(
          [i] { return Executor::shared().submit([i] { return static_cast<int>(i); }).get() + 1; });
      return child.get();
    }));
  }
  for (unsigned i = 0; i < fanOut; ++i) {
    ASSERT_TRUE(parents[i].waitFor(kDeadline)) << "parent " << i << " of " << fanOut << " never finished";
    EXPECT_EQ(parents[i].get(), static_cast<int>(i) + 1);
  }

  // A chain: each job submits the next and waits on it.
  struct Chain {
    static int run(int depth) {
      if (depth == 0) return 0;
      return Executor::shared().submit([depth] { return run(depth - 1); }).get() + 1;
    }
  };
  const int depth = static_cast<int>(fanOut);
  Future<int> chain = Executor::shared().submit([depth] { return Chain::run(depth); });
  ASSERT_TRUE(chain.waitFor(kDeadline)) << "a chain of " << depth << " nested waits never finished";
  EXPECT_EQ(chain.get(), depth);

  // A tree: each job submits two children and waits on both.
  struct Tree {
    static long run(int levels) {
      if (levels == 0) return 1;
      Future<long> left = Executor::shared().submit([levels] { return run(levels - 1); });
      Future<long> right = Executor::shared().submit([levels] { return run(levels - 1); });
      return left.get() + right.get() + 1;
    }
  };
  int levels = 1;
  while ((1u << levels) < fanOut) ++levels;
  Future<long> tree = Task::detached(TaskPriority::userInitiated, [levels] { return Tree::run(levels); });
  ASSERT_TRUE(tree.waitFor(kDeadline)) << "a tree of " << levels << " levels never finished";
  EXPECT_EQ(tree.get(), (2L << levels) - 1);
}

// A worker out of work looks for more for a while before it sleeps, and a waiter looks for its result
// before it sleeps. Work handed over just as a worker gives up looking must still wake someone: a lost
// wake-up leaves the job queued until a sleeping worker's five-second wait ends. Submitters pause for
// random spans around that while, from several threads at once.
TEST(FoundationExecutor, WorkSubmittedAsWorkersStopLookingIsTakenAtOnce) {
  static constexpr int kSubmitters = 4;
  static constexpr int kJobsEach = 400;
  static constexpr auto kAtOnce = std::chrono::seconds(2);  // far below the five seconds a lost wake-up costs
  std::atomic<int> late{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < kSubmitters; ++t) {
    submitters.emplace_back([&late, t] {
      unsigned state = 2654435761u * static_cast<unsigned>(t + 1);
      for (int i = 0; i < kJobsEach; ++i) {
        state = state * 1103515245u + 12345u;
        const auto pause = std::chrono::microseconds((state >> 8) % 150);
        for (const auto end = std::chrono::steady_clock::now() + pause; std::chrono::steady_clock::now() < end;) {
        }
        Future<int> f = Executor::shared().submit([i] { return i; });
        if (!f.waitFor(kAtOnce) || f.get() != i) ++late;
      }
    });
  }
  for (std::thread& t : submitters) t.join();
  EXPECT_EQ(late.load(), 0) << "jobs that waited for a worker's timeout instead of waking one";
}

// What a job captured is destroyed after it ran; that destructor may itself submit work. Run in a child
// process, because a pool that deadlocks on it is lost for every later test.
TEST(FoundationExecutorDeathTest, CapturedStateMaySubmitWhenDestroyed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(60);  // a hang fails the test instead of stalling it
        auto posted = std::make_shared<std::promise<void>>();
        std::future<void> postedDone = posted->get_future();
        struct Poster {
          std::shared_ptr<std::promise<void>> promise;
          ~Poster() {
            Executor::shared().submit([promise = promise] { promise->set_value(); });
          }
        };
        auto poster = std::make_shared<Poster>();
        poster->promise = std::move(posted);
        Future<int> job = Executor::shared().submit([poster = std::move(poster)] { return 1; });
        const bool ran = job.get() == 1;
        const bool destructorJobRan = postedDone.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        std::_Exit(ran && destructorJobRan ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
