// Where asynchronous work runs: the shared concurrent executor and detached tasks.
//
// `Executor::shared()` is one process-wide pool of worker threads, sized to the machine. Work is queued
// by priority (higher first, first-in first-out within a priority) and each job sees its priority through
// `Task::currentPriority()`. `submit` runs a job at the caller's current priority; `Task::detached` runs
// one at an explicit priority without inheriting anything from the caller. Both return a `Future`.
//
// A worker that runs out of work looks for more for a few tens of microseconds before it sleeps, and a
// thread that waits for a result looks for it as long before it sleeps, so that a short job handed to the
// pool costs no thread wake-up in either direction when a worker is at hand.
//
// Waiting never deadlocks the pool: a worker that waits on a `Future` (or enters a `BlockingScope`) is
// counted as blocked, and while work is queued the pool starts another worker in its place. So a job may
// submit a job and wait for it, to any depth. Extra workers retire after a few idle seconds.
//
// Thread safety: every operation may be called from any thread, including the pool's own workers.
#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace fnd {

enum class TaskPriority : unsigned char {
  background = 9,
  utility = 17,
  medium = 21,
  userInitiated = 25,
};

// A unit of queued work: a move-only callable run exactly once.
class Job {
 public:
  template <class F>
  explicit Job(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

class Executor {
 public:
  // The process-wide shared concurrent executor; created on first use and never destroyed.
  static Executor& shared();

  // Runs `f` on a worker at the caller's current task priority.
  template <class F>
  auto submit(F&& f);
  // Runs `f` on a worker at `priority`.
  template <class F>
  auto submit(TaskPriority priority, F&& f);

  // True when the calling thread is one of this executor's workers.
  bool isCurrent() const;

  // Marks the calling worker as blocked for the scope's life, so that queued work can go on without it.
  // Harmless on a thread that is not a worker.
  class BlockingScope {
   public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

   private:
    Executor* executor_;
  };

  void enqueue(TaskPriority priority, Job job);

  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

 private:
  struct State;
  explicit Executor(unsigned parallelism);
  ~Executor() = delete;  // lives for the whole process
  State* state_;
};

namespace future_detail {
// Asks `ready(context)` again and again for a few tens of microseconds; true as soon as it says yes.
// A short job's result usually comes sooner than a sleeping thread could be woken for it.
bool spinUntil(bool (*ready)(const void* context), const void* context);

// What a continuation waits for before it can run.
struct Waitable {
  virtual ~Waitable() = default;
  // Waits at most `limit` (forever for nanoseconds::max()); true when the value is in.
  virtual bool wait(std::chrono::nanoseconds limit) const = 0;
};
template <class U>
struct Source;
}  // namespace future_detail

// The result of work under way. Move-only; `get` is valid once.
template <class T>
class Future {
 public:
  Future() = default;
  explicit Future(std::future<T> inner) : inner_(std::move(inner)) {}

  // Waits for the result and gives it, or rethrows what the job threw.
  T get() {
    wait();
    return inner_.get();
  }
  void wait() const {
    if (!source_ && spinUntil()) return;
    Executor::BlockingScope blocked;
    if (source_) source_->wait(std::chrono::nanoseconds::max());
    inner_.wait();
  }
  // True when the result is in within `timeout`.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> timeout) const {
    if (isReady()) return true;
    Executor::BlockingScope blocked;
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    if (source_) return source_->wait(limit);
    return inner_.wait_for(limit) == std::future_status::ready;
  }
  bool isReady() const {
    if (source_) return source_->wait(std::chrono::nanoseconds(0));
    return inner_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  bool valid() const { return inner_.valid(); }

  // A future of `f(value)`, where `f` runs on the thread that waits for it, once this future's value is
  // in. This future is consumed.
  template <class F>
  auto then(F&& f) && {
    using R = std::invoke_result_t<std::decay_t<F>&, T>;
    auto source = std::make_shared<Future<T>>(std::move(*this));
    Future<R> result(
        std::async(std::launch::deferred, [source, fn = std::forward<F>(f)]() mutable { return fn(source->get()); }));
    result.source_ = std::make_shared<future_detail::Source<T>>(source);
    return result;
  }

 private:
  template <class>
  friend class Future;

  bool spinUntil() const {
    return future_detail::spinUntil([](const void* self) { return static_cast<const Future*>(self)->isReady(); },
                                    this);
  }

  std::future<T> inner_;
  std::shared_ptr<const future_detail::Waitable> source_;  // set for a continuation
};

namespace future_detail {
template <class U>
struct Source final : Waitable {
  explicit Source(std::shared_ptr<Future<U>> f) : future(std::move(f)) {}
  bool wait(std::chrono::nanoseconds limit) const override {
    if (limit == std::chrono::nanoseconds::max()) {
      future->wait();
      return true;
    }
    return limit.count() == 0 ? future->isReady() : future->waitFor(limit);
  }
  std::shared_ptr<Future<U>> future;
};
}  // namespace future_detail

namespace Task {

// The priority of the job the calling thread is running; `medium` outside any job.
TaskPriority currentPriority();

// Runs `f` on the shared executor at `priority`, as a task of its own.
template <class F>
auto detached(TaskPriority priority, F&& f) {
  return Executor::shared().submit(priority, std::forward<F>(f));
}

}  // namespace Task

template <class F>
auto Executor::submit(F&& f) {
  return submit(Task::currentPriority(), std::forward<F>(f));
}

template <class F>
auto Executor::submit(TaskPriority priority, F&& f) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  std::promise<R> promise;
  Future<R> future(promise.get_future());
  enqueue(priority, Job([promise = std::move(promise), fn = std::forward<F>(f)]() mutable {
            try {
              if constexpr (std::is_void_v<R>) {
                fn();
                promise.set_value();
              } else {
                promise.set_value(fn());
              }
            } catch (...) {
              promise.set_exception(std::current_exception());
            }
          }));
  return future;
}

}  // namespace fnd
