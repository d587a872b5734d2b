#include "AppKit/MainActor.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ak {

namespace {

struct RunLoop {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;  // guarded by mutex
  std::uint64_t wakeups = 0;               // guarded by mutex: counts `wake` calls
  std::thread::id runner;                  // guarded by mutex: the thread inside runUntil, if any
  unsigned depth = 0;                      // guarded by mutex: nesting of runUntil on `runner`
};

RunLoop& loop() {
  static RunLoop* const instance = new RunLoop;  // lives for the whole process
  return *instance;
}

bool isInitialThread() {
  return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

}  // namespace

void MainActor::post(std::function<void()> job) {
  RunLoop& l = loop();
  {
    std::lock_guard lock(l.mutex);
    l.jobs.push_back(std::move(job));
  }
  l.changed.notify_all();
}

bool MainActor::isCurrent() {
  RunLoop& l = loop();
  std::thread::id runner;
  {
    std::lock_guard lock(l.mutex);
    runner = l.runner;
  }
  if (runner != std::thread::id()) return runner == std::this_thread::get_id();
  return isInitialThread();
}

void MainActor::wake() {
  RunLoop& l = loop();
  {
    std::lock_guard lock(l.mutex);
    ++l.wakeups;
  }
  l.changed.notify_all();
}

void MainActor::runUntil(const std::function<bool()>& done) {
  RunLoop& l = loop();
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard lock(l.mutex);
    if (l.runner != std::thread::id() && l.runner != self) {
      throw std::logic_error("the main run loop is already running on another thread");
    }
    l.runner = self;
    ++l.depth;
  }
  // Hands the main thread back when this loop ends, however it ends.
  struct Leave {
    RunLoop& l;
    ~Leave() {
      std::lock_guard lock(l.mutex);
      if (--l.depth == 0) l.runner = std::thread::id();
    }
  } leave{l};

  std::unique_lock lock(l.mutex);
  for (;;) {
    while (!l.jobs.empty()) {
      std::function<void()> job = std::move(l.jobs.front());
      l.jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job captured goes before the lock is taken again
      lock.lock();
    }
    // A wake between here and the wait below is seen through the counter.
    const std::uint64_t seen = l.wakeups;
    lock.unlock();
    if (done()) return;
    lock.lock();
    l.changed.wait(lock, [&] { return !l.jobs.empty() || l.wakeups != seen; });
  }
}

}  // namespace ak
