// The main actor: posted work runs in order on the thread that runs the loop, waits do not deadlock, and
// results come back through futures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AppKit/MainActor.h"
#include "Foundation/Executor.h"

namespace {

using ak::MainActor;

TEST(AppKitMainActor, TheInitialThreadIsMainWhileNoLoopRuns) {
  EXPECT_TRUE(MainActor::isCurrent());
  bool elsewhere = true;
  std::thread([&] { elsewhere = MainActor::isCurrent(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST(AppKitMainActor, RunsWhatIsPostedInOrderOnTheLoopsThread) {
  constexpr int kPosters = 4;
  constexpr int kJobsEach = 50;
  std::vector<std::pair<int, int>> ran;  // (poster, job); touched on the main thread only
  std::atomic<bool> offMain = false;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int j = 0; j < kJobsEach; ++j) {
        MainActor::post([&, p, j] {
          if (!MainActor::isCurrent()) offMain = true;
          ran.emplace_back(p, j);
        });
      }
    });
  }
  MainActor::runUntil([&] { return ran.size() == kPosters * kJobsEach; });
  for (std::thread& t : posters) t.join();
  EXPECT_FALSE(offMain);
  // Each poster's jobs in the order it posted them.
  std::vector<int> next(kPosters, 0);
  for (const auto& [poster, job] : ran) EXPECT_EQ(job, next[poster]++) << "poster " << poster;
}

TEST(AppKitMainActor, AStepRunsWhatItsJobsPostBeforeDoneIsAsked) {
  std::vector<std::string> ran;
  MainActor::post([&] {
    ran.push_back("first");
    MainActor::post([&] { ran.push_back("posted by first"); });
  });
  int asked = 0;
  MainActor::runUntil([&] {
    ++asked;
    return true;
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "posted by first"}));
  EXPECT_EQ(asked, 1);
}

TEST(AppKitMainActor, WakeMakesTheLoopAskAgain) {
  // The condition turns true off the main thread with nothing posted; only a wake can end the wait.
  std::promise<void> firstAsked;
  std::atomic<bool> flag = false;
  std::thread setter([&] {
    firstAsked.get_future().wait();
    flag = true;
    MainActor::wake();
  });
  int asked = 0;
  MainActor::runUntil([&] {
    // Read before the setter is let go, so that the first answer is always no.
    const bool set = flag.load();
    if (++asked == 1) firstAsked.set_value();
    return set;
  });
  setter.join();
  EXPECT_EQ(asked, 2);
}

TEST(AppKitMainActor, RunGivesResultsAndErrorsAcrossThreads) {
  std::atomic<bool> done = false;
  std::thread::id mainThread = std::this_thread::get_id();
  std::thread::id ranOn;
  std::string thrown;
  std::thread worker([&] {
    fnd::Future<int> answer = MainActor::run([&] {
      ranOn = std::this_thread::get_id();
      return 42;
    });
    EXPECT_EQ(answer.get(), 42);
    try {
      MainActor::run([]() -> int { throw std::runtime_error("from the main actor"); }).get();
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    done = true;
    MainActor::wake();
  });
  MainActor::runUntil([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(ranOn, mainThread);
  EXPECT_EQ(thrown, "from the main actor");
}

TEST(AppKitMainActor, RunOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  fnd::Future<void> future = MainActor::run([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(future.isReady());
  future.get();
}

// The share flow's shape: the main thread waits for executor work, which itself asks the main actor for
// nothing but posts to it; and executor work that waits for the main actor while the loop runs.
TEST(AppKitMainActor, WaitsOnFuturesDoNotDeadlockTheLoop) {
  std::vector<std::string> ran;
  std::atomic<bool> finished = false;
  MainActor::post([&] {
    const int value = fnd::Executor::shared()
                          .submit([&] {
                            MainActor::post([&] { ran.push_back("posted from the executor"); });
                            return 7;
                          })
                          .get();
    ran.push_back("waited for " + std::to_string(value));
  });
  fnd::Future<void> fromExecutor = fnd::Executor::shared().submit([&] {
    MainActor::run([&] { ran.push_back("run for the executor"); }).get();
    finished = true;
    MainActor::wake();
  });
  MainActor::runUntil([&] { return finished.load(); });
  fromExecutor.get();
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0], "waited for 7");
  EXPECT_NE(std::find(ran.begin(), ran.end(), "posted from the executor"), ran.end());
  EXPECT_NE(std::find(ran.begin(), ran.end(), "run for the executor"), ran.end());
}

TEST(AppKitMainActor, AnotherThreadBecomesMainWhileItRunsTheLoop) {
  std::atomic<bool> stop = false;
  std::promise<void> started;
  bool jobSawMain = false;
  MainActor::post([&] {
    jobSawMain = MainActor::isCurrent();
    started.set_value();
  });
  std::thread runner([&] { MainActor::runUntil([&] { return stop.load(); }); });
  started.get_future().wait();
  EXPECT_FALSE(MainActor::isCurrent());  // this thread is not main while another runs the loop
  EXPECT_THROW(MainActor::runUntil([] { return true; }), std::logic_error);
  stop = true;
  MainActor::wake();
  runner.join();
  EXPECT_TRUE(jobSawMain);
  EXPECT_TRUE(MainActor::isCurrent());  // and is again once the loop has ended
}

TEST(AppKitMainActor, AThrowingJobEndsTheLoopAndLeavesTheRestQueued) {
  bool later = false;
  MainActor::post([] { throw std::runtime_error("job failed"); });
  MainActor::post([&] { later = true; });
  EXPECT_THROW(MainActor::runUntil([] { return true; }), std::runtime_error);
  EXPECT_FALSE(later);
  MainActor::runUntil([] { return true; });
  EXPECT_TRUE(later);
}

}  // namespace
