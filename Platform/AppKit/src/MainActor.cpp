#include "AppKit/MainActor.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <thread>

#include "Foundation/Mutex.h"

namespace ak {

namespace {

struct RunLoop {
  fnd::Mutex mutex;
  fnd::ConditionVariable changed;
  std::deque<std::function<void()>> jobs GUARDED_BY(mutex);
  std::uint64_t wakeups GUARDED_BY(mutex) = 0;  // counts `wake` calls
  std::thread::id runner GUARDED_BY(mutex);     // the thread inside runUntil, if any
  unsigned depth GUARDED_BY(mutex) = 0;         // nesting of runUntil on `runner`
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
    fnd::MutexLock lock(l.mutex);
    l.jobs.push_back(std::move(job));
  }
  l.changed.notifyAll();
}

bool MainActor::isCurrent() {
  RunLoop& l = loop();
  std::thread::id runner;
  {
    fnd::MutexLock lock(l.mutex);
    runner = l.runner;
  }
  if (runner != std::thread::id()) return runner == std::this_thread::get_id();
  return isInitialThread();
}

void MainActor::wake() {
  RunLoop& l = loop();
  {
    fnd::MutexLock lock(l.mutex);
    ++l.wakeups;
  }
  l.changed.notifyAll();
}

void MainActor::runUntil(const std::function<bool()>& done) {
  RunLoop& l = loop();
  const std::thread::id self = std::this_thread::get_id();
  {
    fnd::MutexLock lock(l.mutex);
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
      fnd::MutexLock lock(l.mutex);
      if (--l.depth == 0) l.runner = std::thread::id();
    }
  } leave{l};

  fnd::MutexLock lock(l.mutex);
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
    l.changed.wait(lock, [&]() REQUIRES(l.mutex) { return !l.jobs.empty() || l.wakeups != seen; });
  }
}

}  // namespace ak
