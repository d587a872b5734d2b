// A serial queue: jobs run one at a time, in the order they were queued, on workers of the shared
// executor (`Executor::shared()`), at the queue's priority.
//
// Where and in what order: each job runs on whichever worker takes the queue's turn, never inside the
// caller's stack, and the next job starts only after the previous one has returned and been destroyed
// (whatever it captured goes before the next job runs). Jobs of different queues run in parallel. A
// queue never holds on to a worker: after a few dozen jobs it goes to the back of the executor's line,
// so that a busy queue does not starve other work. A job may queue more work on its own queue; that
// work runs after the current job, in turn. A job that throws is handed to the queue's failure handler
// (none: the failure is dropped) and the queue goes on with the next one.
//
// Delayed work (`asyncAfter`) joins the queue once its delay has passed, behind whatever is queued then.
//
// Closing and destruction: `close` stops the queue taking work (`async` then gives false and drops the
// job), drops delayed work that is not due yet, and waits until every job already queued has run. The
// destructor closes the queue the same way but does not wait: jobs already queued still run, in order,
// after the queue object is gone. So an owner whose jobs refer to it calls `close` before it goes; a
// queue may also be destroyed (or closed) by one of its own jobs, and `close` from a job of its own
// queue does not wait (it would wait for itself): the rest runs after that job.
//
// Thread safety: every operation may be called from any thread, including the queue's own jobs.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "Foundation/Executor.h"

namespace fnd {

class SerialQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // Hears what a job threw; it runs on the queue, in the failed job's turn, and must not throw.
  using FailureHandler = std::function<void(std::exception_ptr)>;

  explicit SerialQueue(TaskPriority priority = TaskPriority::userInitiated, FailureHandler onFailure = nullptr);
  // Closes the queue without waiting (see above).
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues `job`; false once the queue is closed (the job is then destroyed unrun, before this returns).
  bool async(Job job);
  // Queues `job` to join the queue once `delay` has passed; false once the queue is closed. Dropped
  // unrun when the queue closes before then.
  bool asyncAfter(Clock::duration delay, Job job);

  // Stops taking work, drops delayed work, and waits until every queued job has run; returns at once
  // when called from one of this queue's jobs. Idempotent.
  void close();

  // True on a thread while it runs one of this queue's jobs.
  bool isCurrent() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the turns queued on the executor
};

}  // namespace fnd
