#include "Foundation/Executor.h"

#include <array>
#include <atomic>
#include <deque>
#include <thread>

#include "Foundation/Mutex.h"

namespace fnd {

namespace {

constexpr std::array<TaskPriority, 4> kByUrgency = {TaskPriority::userInitiated, TaskPriority::medium,
                                                    TaskPriority::utility, TaskPriority::background};

std::size_t queueIndex(TaskPriority p) {
  switch (p) {
    case TaskPriority::userInitiated: return 0;
    case TaskPriority::medium: return 1;
    case TaskPriority::utility: return 2;
    case TaskPriority::background: return 3;
  }
  return 1;
}

thread_local Executor* tCurrentExecutor = nullptr;
thread_local TaskPriority tCurrentPriority = TaskPriority::medium;
// Only the outermost BlockingScope of a thread counts it as blocked.
thread_local unsigned tBlockingDepth = 0;

// How long a worker beyond the pool's size waits for work before it retires.
constexpr auto kSpareWorkerLinger = std::chrono::seconds(5);
// How long a worker that runs out of work keeps looking before it sleeps, and a waiter for a result
// before it sleeps: what comes within it (the next of a burst of calls, a short job's result) is taken
// without waking a sleeping thread, which costs several microseconds, more on a virtual machine. Short,
// so that an idle pool or a long wait costs next to nothing.
constexpr auto kSpin = std::chrono::microseconds(50);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Asks `seen` until it says yes or kSpin has passed.
template <class Seen>
bool spinFor(Seen seen) {
  const auto end = std::chrono::steady_clock::now() + kSpin;
  for (unsigned round = 0;; ++round) {
    if (seen()) return true;
    if (round % 16 == 15 && std::chrono::steady_clock::now() >= end) return false;
    relax();
  }
}

}  // namespace

struct Executor::State {
  Mutex mutex;
  ConditionVariable workAvailable;
  std::array<std::deque<Job>, 4> queues GUARDED_BY(mutex);  // indexed by queueIndex
  std::size_t queued GUARDED_BY(mutex) = 0;
  // `queued` as spinning workers read it, without the mutex; written with it.
  std::atomic<std::size_t> pending{0};
  unsigned workers GUARDED_BY(mutex) = 0;   // threads alive
  unsigned idle GUARDED_BY(mutex) = 0;      // threads waiting for work
  unsigned spinning GUARDED_BY(mutex) = 0;  // threads looking for work before they wait
  unsigned blocked GUARDED_BY(mutex) = 0;   // threads inside a BlockingScope
  unsigned parallelism = 1;

  unsigned runningLocked() const REQUIRES(mutex) { return workers - idle - spinning - blocked; }

  void setQueuedLocked(std::size_t n) REQUIRES(mutex) {
    queued = n;
    pending.store(n, std::memory_order_relaxed);
  }

  // Starts a worker when queued work has no idle or spinning worker to take it and fewer than
  // `parallelism` workers are running. True when an idle worker is to be woken, for work that spinning
  // workers leave: the caller does that once it has released the mutex, so that the worker does not wake
  // only to wait for it. A spinning worker takes the mutex and looks at `queued` before it waits, so
  // nothing is left queued with nobody told.
  bool balanceLocked(Executor* owner) REQUIRES(mutex) {
    if (queued == 0) return false;
    if (queued > idle + spinning && runningLocked() < parallelism) {
      ++workers;
      std::thread([this, owner] { work(owner); }).detach();
    }
    return queued > spinning && idle > 0;
  }

  void work(Executor* owner) EXCLUDES(mutex) {
    tCurrentExecutor = owner;
    MutexLock lock(mutex);
    for (;;) {
      if (queued == 0) {
        // Looks for work for a short while without the mutex before it sleeps.
        ++spinning;
        lock.unlock();
        spinFor([this] { return pending.load(std::memory_order_relaxed) > 0; });
        lock.lock();
        --spinning;
      }
      if (queued == 0) {
        ++idle;
        const bool woke =
            workAvailable.waitFor(lock, kSpareWorkerLinger, [this]() REQUIRES(mutex) { return queued > 0; });
        --idle;
        if (!woke && workers - blocked > parallelism) break;
        if (!woke) continue;
      }
      {
        Job job = takeLocked();
        tCurrentPriority = currentJobPriority;
        lock.unlock();
        job();
        // The job and what it captured are destroyed here, unlocked: a destructor may submit work.
      }
      tCurrentPriority = TaskPriority::medium;
      lock.lock();
    }
    --workers;
  }

  Job takeLocked() REQUIRES(mutex) {
    for (std::size_t i = 0; i < queues.size(); ++i) {
      if (!queues[i].empty()) {
        Job job = std::move(queues[i].front());
        queues[i].pop_front();
        setQueuedLocked(queued - 1);
        currentJobPriority = kByUrgency[i];
        return job;
      }
    }
    __builtin_unreachable();
  }

  // Handed from takeLocked to the worker that took the job.
  TaskPriority currentJobPriority GUARDED_BY(mutex) = TaskPriority::medium;
};

Executor::Executor(unsigned parallelism) : state_(new State) {
  state_->parallelism = parallelism < 2 ? 2 : parallelism;
}

Executor& Executor::shared() {
  static Executor* const executor = new Executor(std::thread::hardware_concurrency());
  return *executor;
}

bool Executor::isCurrent() const {
  return tCurrentExecutor == this;
}

void Executor::enqueue(TaskPriority priority, Job job) {
  MutexLock lock(state_->mutex);
  state_->queues[queueIndex(priority)].push_back(std::move(job));
  state_->setQueuedLocked(state_->queued + 1);
  const bool wake = state_->balanceLocked(this);
  lock.unlock();
  if (wake) state_->workAvailable.notifyOne();
}

Executor::BlockingScope::BlockingScope() : executor_(tBlockingDepth++ == 0 ? tCurrentExecutor : nullptr) {
  if (executor_ == nullptr) return;
  State& s = *executor_->state_;
  MutexLock lock(s.mutex);
  ++s.blocked;
  const bool wake = s.balanceLocked(executor_);
  lock.unlock();
  if (wake) s.workAvailable.notifyOne();
}

Executor::BlockingScope::~BlockingScope() {
  --tBlockingDepth;
  if (executor_ == nullptr) return;
  State& s = *executor_->state_;
  MutexLock lock(s.mutex);
  --s.blocked;
}

bool future_detail::spinUntil(bool (*ready)(const void* context), const void* context) {
  return spinFor([&] { return ready(context); });
}

TaskPriority Task::currentPriority() {
  return tCurrentPriority;
}

}  // namespace fnd
