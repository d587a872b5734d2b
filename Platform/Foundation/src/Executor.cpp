#include "Foundation/Executor.h"

#include <array>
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

}  // namespace

struct Executor::State {
  Mutex mutex;
  ConditionVariable workAvailable;
  std::array<std::deque<Job>, 4> queues GUARDED_BY(mutex);  // indexed by queueIndex
  std::size_t queued GUARDED_BY(mutex) = 0;
  unsigned workers GUARDED_BY(mutex) = 0;  // threads alive
  unsigned idle GUARDED_BY(mutex) = 0;     // threads waiting for work
  unsigned blocked GUARDED_BY(mutex) = 0;  // threads inside a BlockingScope
  unsigned parallelism = 1;

  unsigned runningLocked() const REQUIRES(mutex) { return workers - idle - blocked; }

  // Starts a worker when queued work has no idle worker to take it and fewer than `parallelism`
  // workers are running.
  void balanceLocked(Executor* owner) REQUIRES(mutex) {
    if (queued == 0) return;
    if (idle > 0) workAvailable.notifyOne();
    if (queued > idle && runningLocked() < parallelism) {
      ++workers;
      std::thread([this, owner] { work(owner); }).detach();
    }
  }

  void work(Executor* owner) EXCLUDES(mutex) {
    tCurrentExecutor = owner;
    MutexLock lock(mutex);
    for (;;) {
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
        --queued;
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
  ++state_->queued;
  state_->balanceLocked(this);
}

Executor::BlockingScope::BlockingScope() : executor_(tBlockingDepth++ == 0 ? tCurrentExecutor : nullptr) {
  if (executor_ == nullptr) return;
  State& s = *executor_->state_;
  MutexLock lock(s.mutex);
  ++s.blocked;
  s.balanceLocked(executor_);
}

Executor::BlockingScope::~BlockingScope() {
  --tBlockingDepth;
  if (executor_ == nullptr) return;
  State& s = *executor_->state_;
  MutexLock lock(s.mutex);
  --s.blocked;
}

TaskPriority Task::currentPriority() {
  return tCurrentPriority;
}

}  // namespace fnd
