// The main actor: the process's main run loop, on which views, view controllers and an extension's flow
// run one job at a time.
//
// Work posted from any thread is queued and run in posting order by the thread that runs the loop
// (`runUntil`); that thread is the main thread for as long as it runs it. While no thread runs the loop,
// the process's initial thread counts as the main thread, so that code started from `main` is on the main
// actor before the loop starts. Jobs queued while nobody runs the loop wait for the next `runUntil`.
//
// Waiting: the loop sleeps on a condition variable until work is posted or `wake` is called, and never
// polls. A job may block the main thread on a `fnd::Future` for work elsewhere (the shared executor, an
// item provider's thread); that work must not in turn wait for the main actor, which is busy waiting for
// it. `run` called on the main thread itself runs its function at once instead of queueing it, so it
// cannot wait for itself.
//
// Thread safety: every operation may be called from any thread; `runUntil` by one thread at a time.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include <Foundation/Executor.h>

namespace ak {

class MainActor {
 public:
  MainActor() = delete;

  // Queues `job` to run on the main thread after everything posted before it.
  static void post(std::function<void()> job);

  // True on the main thread (see above).
  static bool isCurrent();

  // Makes the calling thread the main thread and runs posted jobs on it, step by step, until `done()`
  // is true. A step runs jobs until none is queued; `done` is asked after each step, so a job that ends
  // the wait is followed by everything it posted. A job that throws ends the loop and the exception
  // propagates; the jobs after it stay queued. Throws std::logic_error when another thread is running
  // the loop. May be called again from a job (a nested loop).
  static void runUntil(const std::function<bool()>& done);

  // Wakes the loop so that it asks its `done` again: for a condition that changes off the main thread
  // without anything being posted.
  static void wake();

  // Runs `f` on the main actor and gives its result (or what it threw) through the future. On the main
  // thread `f` runs at once; elsewhere it is posted.
  template <class F>
  static auto run(F&& f) -> fnd::Future<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    fnd::Future<R> result(task->get_future());
    if (isCurrent()) {
      (*task)();
    } else {
      post([task] { (*task)(); });
    }
    return result;
  }
};

}  // namespace ak
