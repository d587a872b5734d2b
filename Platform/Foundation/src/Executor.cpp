#include "Foundation/Executor.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
  std::mutex mutex;
  std::condition_variable workAvailable;
  std::array<std::deque<Job>, 4> queues;  // guarded by mutex, indexed by queueIndex
  std::size_t queued = 0;                 // guarded by mutex
  unsigned workers = 0;                   // guarded by mutex: threads alive
  unsigned idle = 0;                      // guarded by mutex: threads waiting for work
  unsigned blocked = 0;                   // guarded by mutex: threads inside a BlockingScope
  unsigned parallelism = 1;

  unsigned runningLocked() const { return workers - idle - blocked; }

  // Starts a worker when queued work has no idle worker to take it and fewer than `parallelism`
  // workers are running.
  void balanceLocked(Executor* owner) {
    if (queued == 0) return;
    if (idle > 0) workAvailable.notify_one();
    if (queued > idle && runningLocked() < parallelism) {
      ++workers;
      std::thread([this, owner] { work(owner); }).detach();
    }
  }

  void work(Executor* owner) {
    tCurrentExecutor = owner;
    std::unique_lock lock(mutex);
    for (;;) {
      if (queued == 0) {
        ++idle;
        const bool woke = workAvailable.wait_for(lock, kSpareWorkerLinger, [this] { return queued > 0; });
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

  Job takeLocked() {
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

  // Handed from takeLocked to the worker that took the job, under the mutex.
  TaskPriority currentJobPriority = TaskPriority::medium;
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
  std::lock_guard lock(state_->mutex);
  state_->queues[queueIndex(priority)].push_back(std::move(job));
  ++state_->queued;
  state_->balanceLocked(this);
}

Executor::BlockingScope::BlockingScope() : executor_(tBlockingDepth++ == 0 ? tCurrentExecutor : nullptr) {
  if (executor_ == nullptr) return;
  State& s = *executor_->state_;
  std::lock_guard lock(s.mutex);
  ++s.blocked;
  s.balanceLocked(executor_);
}

Executor::BlockingScope::~BlockingScope() {
  --tBlockingDepth;
  if (executor_ == nullptr) return;
  State& s = *executor_->state_;
  std::lock_guard lock(s.mutex);
  --s.blocked;
}

TaskPriority Task::currentPriority() {
  return tCurrentPriority;
}

}  // namespace fnd
