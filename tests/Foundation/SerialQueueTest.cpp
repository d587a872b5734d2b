// The serial queue: order and exclusion, where jobs run, work a job queues on its own queue, delayed
// work, failures, and what closing and destroying a queue do to work still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Executor.h"
#include "Foundation/Mutex.h"
#include "Foundation/SerialQueue.h"

namespace {

using fnd::Job;
using fnd::SerialQueue;
using fnd::TaskPriority;
using namespace std::chrono_literals;

// Long enough that only a lost job or a deadlock can exceed it.
constexpr auto kDeadline = std::chrono::seconds(30);

// What the jobs of a test saw, in the order they saw it, and whether two of them ever overlapped.
class Journal {
 public:
  void note(std::string event) EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notifyAll();
  }
  // Waits until `count` events are in; gives them all.
  std::vector<std::string> await(std::size_t count) EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    changed_.waitFor(lock, kDeadline, [&]() REQUIRES(mutex_) { return events_.size() >= count; });
    return events_;
  }
  std::vector<std::string> events() const EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    return events_;
  }

  // Marks a job as running for its scope; counts it when another job is running at the same time.
  struct Running {
    explicit Running(Journal& j) : journal(j) {
      if (journal.running_.fetch_add(1) != 0) ++journal.overlaps_;
    }
    ~Running() { journal.running_.fetch_sub(1); }
    Journal& journal;
  };
  int overlaps() const { return overlaps_.load(); }

 private:
  mutable fnd::Mutex mutex_;
  fnd::ConditionVariable changed_;
  std::vector<std::string> events_ GUARDED_BY(mutex_);
  std::atomic<int> running_{0};
  std::atomic<int> overlaps_{0};
};

// A gate a job waits at until the test opens it; opened at the latest when the test ends.
struct Gate {
  ~Gate() { open(); }
  void open() {
    if (!opened.exchange(true)) promise.set_value();
  }
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  std::atomic<bool> opened{false};
};

TEST(FoundationSerialQueue, RunsJobsInOrderOneAtATimeOnExecutorWorkers) {
  SerialQueue queue;
  Journal journal;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> offCaller{0};
  std::atomic<int> current{0};
  constexpr int kJobs = 200;  // several turns of the queue
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(queue.async(Job([&, i] {
      Journal::Running running(journal);
      if (std::this_thread::get_id() != caller && fnd::Executor::shared().isCurrent()) ++offCaller;
      if (queue.isCurrent()) ++current;
      journal.note(std::to_string(i));
    })));
  }
  EXPECT_FALSE(queue.isCurrent());
  const std::vector<std::string> seen = journal.await(kJobs);
  ASSERT_EQ(seen.size(), std::size_t{kJobs});
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], std::to_string(i));
  EXPECT_EQ(journal.overlaps(), 0);
  EXPECT_EQ(offCaller.load(), kJobs);
  EXPECT_EQ(current.load(), kJobs);
}

TEST(FoundationSerialQueue, KeepsEachThreadsOrderWhenManyThreadsQueue) {
  SerialQueue queue;
  Journal journal;
  constexpr int kThreads = 8;
  constexpr int kJobsEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kJobsEach; ++i) {
        queue.async(Job([&journal, t, i] {
          Journal::Running running(journal);
          journal.note(std::to_string(t) + ":" + std::to_string(i));
        }));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> seen = journal.await(kThreads * kJobsEach);
  ASSERT_EQ(seen.size(), std::size_t{kThreads * kJobsEach});
  std::vector<int> next(kThreads, 0);
  for (const std::string& event : seen) {
    const int t = std::stoi(event.substr(0, event.find(':')));
    const int i = std::stoi(event.substr(event.find(':') + 1));
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t << " out of order";
    next[static_cast<std::size_t>(t)] = i + 1;
  }
  EXPECT_EQ(journal.overlaps(), 0);
}

TEST(FoundationSerialQueue, JobsRunAtTheQueuesPriority) {
  for (const TaskPriority priority :
       {TaskPriority::background, TaskPriority::utility, TaskPriority::medium, TaskPriority::userInitiated}) {
    SerialQueue queue(priority);
    std::promise<TaskPriority> seen;
    queue.async(Job([&seen] { seen.set_value(fnd::Task::currentPriority()); }));
    std::future<TaskPriority> future = seen.get_future();
    ASSERT_EQ(future.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(future.get(), priority);
  }
}

TEST(FoundationSerialQueue, AJobsOwnWorkRunsAfterItInTurn) {
  SerialQueue queue;
  Journal journal;
  Gate gate;
  queue.async(Job([&] {
    gate.future.wait();  // "second" is queued behind this job meanwhile
    journal.note("first begins");
    EXPECT_TRUE(queue.async(Job([&] { journal.note("queued by first"); })));
    journal.note("first ends");
  }));
  queue.async(Job([&] { journal.note("second"); }));
  gate.open();
  EXPECT_EQ(journal.await(4), (std::vector<std::string>{"first begins", "first ends", "second", "queued by first"}));
}

TEST(FoundationSerialQueue, AJobAndWhatItCapturedAreGoneBeforeTheNextStarts) {
  SerialQueue queue;
  Journal journal;
  struct Noted {
    explicit Noted(Journal& j) : journal(j) {}
    ~Noted() { journal.note("first's capture destroyed"); }
    Journal& journal;
  };
  auto capture = std::make_shared<Noted>(journal);
  queue.async(Job([&journal, capture = std::move(capture)] { journal.note("first"); }));
  queue.async(Job([&journal] { journal.note("second"); }));
  EXPECT_EQ(journal.await(3), (std::vector<std::string>{"first", "first's capture destroyed", "second"}));
}

TEST(FoundationSerialQueue, AFailingJobGoesToTheHandlerAndTheQueueGoesOn) {
  Journal journal;
  SerialQueue queue(TaskPriority::userInitiated, [&journal](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::runtime_error& e) {
      journal.note(std::string("failed: ") + e.what());
    }
  });
  queue.async(Job([] { throw std::runtime_error("boom"); }));
  queue.async(Job([&journal] { journal.note("after"); }));
  EXPECT_EQ(journal.await(2), (std::vector<std::string>{"failed: boom", "after"}));

  // Without a handler the failure is dropped, and the queue still goes on.
  SerialQueue quiet;
  quiet.async(Job([] { throw 42; }));
  quiet.async(Job([&journal] { journal.note("quiet after"); }));
  EXPECT_EQ(journal.await(3).back(), "quiet after");
}

TEST(FoundationSerialQueue, DelayedWorkJoinsTheQueueOnceItsDelayHasPassed) {
  SerialQueue queue;
  Journal journal;
  const auto begun = SerialQueue::Clock::now();
  std::atomic<SerialQueue::Clock::duration> lateAfter{};
  ASSERT_TRUE(queue.asyncAfter(80ms, Job([&] {
                                 lateAfter = SerialQueue::Clock::now() - begun;
                                 journal.note("late");
                               })));
  ASSERT_TRUE(queue.asyncAfter(20ms, Job([&] { journal.note("early"); })));
  queue.async(Job([&] { journal.note("now"); }));
  EXPECT_EQ(journal.await(3), (std::vector<std::string>{"now", "early", "late"}));
  EXPECT_GE(lateAfter.load(), 80ms);

  // Due while the queue is busy, it waits behind what was queued before it was due.
  Gate gate;
  queue.async(Job([&] { gate.future.wait(); }));
  queue.asyncAfter(1ms, Job([&] { journal.note("due while busy"); }));
  std::this_thread::sleep_for(300ms);  // ample time for it to fall due
  queue.async(Job([&] { journal.note("queued after it was due"); }));
  gate.open();
  const std::vector<std::string> seen = journal.await(5);
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 3, seen.end()),
            (std::vector<std::string>{"due while busy", "queued after it was due"}));
}

TEST(FoundationSerialQueue, CloseWaitsForQueuedWorkThenRefusesMoreAndDropsDelayedWork) {
  SerialQueue queue;
  Journal journal;
  for (int i = 0; i < 50; ++i) {
    queue.async(Job([&journal, i] {
      if (i == 0) std::this_thread::sleep_for(20ms);  // still running when close begins
      journal.note(std::to_string(i));
    }));
  }
  auto delayedCapture = std::make_shared<int>(1);
  std::weak_ptr<int> delayedKept = delayedCapture;
  queue.asyncAfter(1h, Job([&journal, c = std::move(delayedCapture)] { journal.note("delayed"); }));

  queue.close();
  EXPECT_EQ(journal.events().size(), 50u);  // every queued job ran before close returned
  EXPECT_TRUE(delayedKept.expired());       // the delayed one was dropped, never run

  auto refusedCapture = std::make_shared<int>(2);
  std::weak_ptr<int> refusedKept = refusedCapture;
  EXPECT_FALSE(queue.async(Job([&journal, c = std::move(refusedCapture)] { journal.note("refused"); })));
  EXPECT_TRUE(refusedKept.expired());  // destroyed before async returned
  EXPECT_FALSE(queue.asyncAfter(0ms, Job([&journal] { journal.note("refused later"); })));
  queue.close();  // again: nothing to wait for
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(journal.events().size(), 50u);
}

TEST(FoundationSerialQueue, DestroyingAQueueLetsQueuedWorkRunWithoutWaitingForIt) {
  Journal journal;
  Gate gate;
  auto delayedCapture = std::make_shared<int>(1);
  std::weak_ptr<int> delayedKept = delayedCapture;
  {
    SerialQueue queue;
    queue.async(Job([&] {
      gate.future.wait();
      journal.note("held");
    }));
    for (int i = 0; i < 3; ++i) queue.async(Job([&journal, i] { journal.note(std::to_string(i)); }));
    queue.asyncAfter(1h, Job([&journal, c = std::move(delayedCapture)] { journal.note("delayed"); }));
  }  // returns while the first job is still held at the gate
  EXPECT_TRUE(journal.events().empty());
  EXPECT_TRUE(delayedKept.expired());
  gate.open();
  EXPECT_EQ(journal.await(4), (std::vector<std::string>{"held", "0", "1", "2"}));
}

TEST(FoundationSerialQueue, AJobMayCloseOrDestroyItsOwnQueue) {
  Journal journal;
  {
    SerialQueue queue;
    Gate queued;
    queue.async(Job([&] {
      queued.future.wait();  // until the next job is queued too
      queue.close();         // does not wait for itself
      journal.note("closed from inside");
      EXPECT_FALSE(queue.async(Job([&] { journal.note("refused"); })));
    }));
    queue.async(Job([&] { journal.note("queued before the close"); }));
    queued.open();
    queue.close();
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"closed from inside", "queued before the close"}));
  }

  Gate bothQueued;
  auto owned = std::make_shared<std::unique_ptr<SerialQueue>>(std::make_unique<SerialQueue>());
  (*owned)->async(Job([&journal, &bothQueued, owned] {
    bothQueued.future.wait();  // until the next job is queued too
    owned->reset();            // the queue's last owner lets go of it inside its own job
    journal.note("destroyed from inside");
  }));
  (*owned)->async(Job([&journal] { journal.note("still runs"); }));
  bothQueued.open();
  EXPECT_EQ(journal.await(4), (std::vector<std::string>{"closed from inside", "queued before the close",
                                                        "destroyed from inside", "still runs"}));
}

}  // namespace
