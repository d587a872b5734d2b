// The order in which queued jobs start. Its own program: it needs a pool with no spare workers left by
// earlier tests, so that occupying every worker leaves all later jobs queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <Foundation/Mutex.h>

#include "Foundation/Executor.h"

namespace {

using fnd::Executor;
using fnd::Future;
using fnd::TaskPriority;

constexpr auto kDeadline = std::chrono::seconds(30);

// Opens every gate when the test ends, however it ends, so no worker stays parked.
struct Gates {
  explicit Gates(std::size_t n) : promises(n) {
    for (auto& p : promises) futures.push_back(p.get_future().share());
  }
  ~Gates() {
    for (std::size_t i = opened; i < promises.size(); ++i) promises[i].set_value();
  }
  // Opens the next gate still closed.
  void openNext() { promises[opened++].set_value(); }
  std::vector<std::promise<void>> promises;
  std::vector<std::shared_future<void>> futures;
  std::size_t opened = 0;
};

TEST(FoundationExecutorOrder, QueuedJobsRunByPriorityThenFirstInFirstOut) {
  // Park every worker of the pool on a gate of its own, without counting it as blocked.
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  Gates gates(workers);
  std::atomic<unsigned> started{0};
  std::vector<Future<void>> parked;
  for (unsigned i = 0; i < workers; ++i) {
    parked.push_back(Executor::shared().submit(TaskPriority::background, [&started, gate = gates.futures[i]] {
      ++started;
      gate.wait();
    }));
  }
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (started.load() < workers) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << started.load() << " of " << workers << " started";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Queue jobs in mixed priorities while no worker is free.
  const std::pair<TaskPriority, int> queued[] = {
      {TaskPriority::background, 0},    {TaskPriority::utility, 0},    {TaskPriority::medium, 0},
      {TaskPriority::userInitiated, 0}, {TaskPriority::background, 1}, {TaskPriority::userInitiated, 1},
      {TaskPriority::medium, 1},        {TaskPriority::utility, 1},    {TaskPriority::userInitiated, 2},
  };
  fnd::Mutex mutex;
  std::vector<std::pair<TaskPriority, int>> ran;
  std::vector<Future<void>> jobs;
  for (const auto& [priority, n] : queued) {
    jobs.push_back(Executor::shared().submit(priority, [&mutex, &ran, n = n] {
      fnd::MutexLock lock(mutex);
      ran.emplace_back(fnd::Task::currentPriority(), n);
    }));
  }

  // Free one worker: it takes the queued jobs one at a time, most urgent first.
  gates.openNext();
  for (Future<void>& job : jobs) ASSERT_TRUE(job.waitFor(kDeadline));
  const std::vector<std::pair<TaskPriority, int>> expected = {
      {TaskPriority::userInitiated, 0}, {TaskPriority::userInitiated, 1}, {TaskPriority::userInitiated, 2},
      {TaskPriority::medium, 0},        {TaskPriority::medium, 1},        {TaskPriority::utility, 0},
      {TaskPriority::utility, 1},       {TaskPriority::background, 0},    {TaskPriority::background, 1},
  };
  EXPECT_EQ(ran, expected);

  while (gates.opened < workers) gates.openNext();
  for (Future<void>& job : parked) ASSERT_TRUE(job.waitFor(kDeadline));
}

}  // namespace
