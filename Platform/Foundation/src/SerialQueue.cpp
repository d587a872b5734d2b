#include "Foundation/SerialQueue.h"

#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Foundation/Mutex.h"

namespace fnd {

namespace {

// Jobs one turn runs before the queue goes to the back of the executor's line.
constexpr int kJobsPerTurn = 32;

// The state of the queue whose job the calling thread is running, if any.
thread_local const void* tCurrentQueue = nullptr;

// The process's one thread for delayed work: it calls each callback once its time has come. Made on
// first use and never destroyed.
class Timer {
 public:
  static Timer& shared() {
    static Timer* const timer = new Timer;
    return *timer;
  }

  void at(SerialQueue::Clock::time_point when, std::function<void()> callback) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    due_.emplace(when, std::move(callback));
    changed_.notifyOne();
  }

 private:
  Timer() = default;
  ~Timer() = delete;

  void run() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this]() REQUIRES(mutex_) { return !due_.empty(); });
      const SerialQueue::Clock::time_point next = due_.begin()->first;
      if (SerialQueue::Clock::now() < next) {
        // Until the next time, or until something earlier is added.
        changed_.waitUntil(lock, next, [this, next]() REQUIRES(mutex_) { return due_.begin()->first < next; });
        continue;
      }
      std::vector<std::function<void()>> fire;
      const SerialQueue::Clock::time_point now = SerialQueue::Clock::now();
      while (!due_.empty() && due_.begin()->first <= now) {
        fire.push_back(std::move(due_.begin()->second));
        due_.erase(due_.begin());
      }
      lock.unlock();
      for (auto& callback : fire) callback();
      fire.clear();  // what the callbacks captured goes before the lock is taken again
      lock.lock();
    }
  }

  Mutex mutex_;
  ConditionVariable changed_;
  std::multimap<SerialQueue::Clock::time_point, std::function<void()>> due_ GUARDED_BY(mutex_);
  bool started_ GUARDED_BY(mutex_) = false;
};

}  // namespace

struct SerialQueue::State {
  State(TaskPriority p, FailureHandler f) : priority(p), onFailure(std::move(f)) {}

  // Queues a turn on the executor; the turn keeps the state alive.
  static void schedule(const std::shared_ptr<State>& self) {
    Executor::shared().enqueue(self->priority, Job([self] { self->turn(self); }));
  }

  // Runs queued jobs, at most kJobsPerTurn of them, then queues the next turn if work is left.
  void turn(const std::shared_ptr<State>& self) EXCLUDES(mutex);

  // Moves delayed jobs whose time has come onto the queue.
  void promoteDue(const std::shared_ptr<State>& self) EXCLUDES(mutex);

  const TaskPriority priority;
  const FailureHandler onFailure;

  Mutex mutex;
  ConditionVariable drained;
  std::deque<Job> jobs GUARDED_BY(mutex);
  std::multimap<Clock::time_point, Job> delayed GUARDED_BY(mutex);
  bool scheduled GUARDED_BY(mutex) = false;  // a turn is queued or running
  bool closed GUARDED_BY(mutex) = false;
};

void SerialQueue::State::turn(const std::shared_ptr<State>& self) {
  const void* outer = std::exchange(tCurrentQueue, this);
  for (int i = 0; i < kJobsPerTurn; ++i) {
    std::optional<Job> job;
    {
      MutexLock lock(mutex);
      if (jobs.empty()) {
        scheduled = false;
        if (closed) drained.notifyAll();
        tCurrentQueue = outer;
        return;
      }
      job.emplace(std::move(jobs.front()));
      jobs.pop_front();
    }
    try {
      (*job)();
    } catch (...) {
      if (onFailure) onFailure(std::current_exception());
    }
  }
  tCurrentQueue = outer;
  // More to do: go to the back of the executor's line.
  schedule(self);
}

void SerialQueue::State::promoteDue(const std::shared_ptr<State>& self) {
  bool start = false;
  {
    MutexLock lock(mutex);
    const Clock::time_point now = Clock::now();
    while (!delayed.empty() && delayed.begin()->first <= now) {
      jobs.push_back(std::move(delayed.begin()->second));
      delayed.erase(delayed.begin());
    }
    if (!jobs.empty()) start = !std::exchange(scheduled, true);
  }
  if (start) schedule(self);
}

SerialQueue::SerialQueue(TaskPriority priority, FailureHandler onFailure)
    : state_(std::make_shared<State>(priority, std::move(onFailure))) {}

SerialQueue::~SerialQueue() {
  std::multimap<Clock::time_point, Job> dropped;  // destroyed last, unlocked
  MutexLock lock(state_->mutex);
  state_->closed = true;
  dropped.swap(state_->delayed);
}

bool SerialQueue::async(Job job) {
  bool start = false;
  {
    MutexLock lock(state_->mutex);
    if (state_->closed) return false;
    state_->jobs.push_back(std::move(job));
    start = !std::exchange(state_->scheduled, true);
  }
  if (start) State::schedule(state_);
  return true;
}

bool SerialQueue::asyncAfter(Clock::duration delay, Job job) {
  const Clock::time_point when = Clock::now() + delay;
  {
    MutexLock lock(state_->mutex);
    if (state_->closed) return false;
    state_->delayed.emplace(when, std::move(job));
  }
  Timer::shared().at(when, [weak = std::weak_ptr<State>(state_)] {
    if (std::shared_ptr<State> state = weak.lock()) state->promoteDue(state);
  });
  return true;
}

void SerialQueue::close() {
  std::multimap<Clock::time_point, Job> dropped;
  {
    MutexLock lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->delayed);
  }
  dropped.clear();  // unlocked: what a dropped job captured may do anything when it goes
  if (isCurrent()) return;
  Executor::BlockingScope blocked;  // a worker waiting here lets another run the queue's turns
  MutexLock lock(state_->mutex);
  state_->drained.wait(lock, [this]() REQUIRES(state_->mutex) { return !state_->scheduled; });
}

bool SerialQueue::isCurrent() const {
  return tCurrentQueue == state_.get();
}

}  // namespace fnd
