// A mutex, its scoped lock and a condition variable that clang's thread-safety analysis can check.
//
// `Mutex` is a capability: a field declared `GUARDED_BY(mutex_)` may only be read or written while
// `mutex_` is held, a function declared `REQUIRES(mutex_)` may only be called with it held, and one
// declared `EXCLUDES(mutex_)` only without it. Clang checks this at compile time (`-Wthread-safety`);
// other compilers see plain code, as the macros expand to nothing there. `MutexLock` holds a mutex for
// its scope and may release it early and take it again (to reply or call out without the lock);
// `ConditionVariable` waits with a `MutexLock`.
//
// The analysis does not carry a held lock into a lambda. A predicate given to `ConditionVariable` runs
// with the lock held; when it reads guarded fields, declare it so: `[this]() REQUIRES(mutex_) { ... }`.
//
// Thread safety: a `Mutex` and a `ConditionVariable` may be used from any thread; a `MutexLock` belongs
// to the thread that made it. None of them is recursive: taking a mutex the thread already holds is
// undefined (and, where clang can see it, a compile-time error).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define FND_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FND_THREAD_ANNOTATION(x)
#endif

// A type that is a capability (a lock); the name shows in the diagnostics.
#define CAPABILITY(name) FND_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a capability for their scope.
#define SCOPED_CAPABILITY FND_THREAD_ANNOTATION(scoped_lockable)
// A field that may be used only while the capability is held.
#define GUARDED_BY(x) FND_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target may be used only while the capability is held.
#define PT_GUARDED_BY(x) FND_THREAD_ANNOTATION(pt_guarded_by(x))
// A function that the caller must call with the capabilities held.
#define REQUIRES(...) FND_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that the caller must call without the capabilities (it takes them itself).
#define EXCLUDES(...) FND_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that returns with the capabilities held (`this` when none is named).
#define ACQUIRE(...) FND_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that returns with the capabilities released (`this` when none is named).
#define RELEASE(...) FND_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that takes the capabilities when it returns `result`.
#define TRY_ACQUIRE(...) FND_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function the analysis leaves alone; only for a pattern it cannot express, said why beside it.
#define NO_THREAD_SAFETY_ANALYSIS FND_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace fnd {

class ConditionVariable;

// A non-recursive mutex.
class CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the calling thread holds the mutex.
  void lock() ACQUIRE() { mutex_.lock(); }
  // Releases the mutex, which the calling thread holds.
  void unlock() RELEASE() { mutex_.unlock(); }
  // Takes the mutex when it is free and says whether it did; never blocks.
  bool tryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
};

// Holds a mutex from its construction to its destruction. `unlock` releases it early and `lock` takes
// it again; the destructor releases it only when it is held then.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (locked_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Releases the mutex; it must be held.
  void unlock() RELEASE() {
    locked_ = false;
    mutex_.unlock();
  }
  // Takes the mutex again after `unlock`.
  void lock() ACQUIRE() {
    mutex_.lock();
    locked_ = true;
  }

 private:
  friend class ConditionVariable;
  Mutex& mutex_;
  bool locked_ = true;
};

// A condition variable for `Mutex`. Every wait takes a `MutexLock` that holds its mutex, releases the
// mutex while it blocks and holds it again when it returns (also when the predicate throws). Waits end
// only when the predicate is true or, for the timed forms, at the deadline; spurious wake-ups are
// absorbed. The predicate is evaluated with the mutex held.
class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // Wakes one waiter, or all of them. The caller may hold the mutex or not.
  void notifyOne() noexcept { condition_.notify_one(); }
  void notifyAll() noexcept { condition_.notify_all(); }

  // Blocks until `ready()` is true.
  template <class Predicate>
  void wait(MutexLock& lock, Predicate ready) {
    Native native(lock);
    condition_.wait(native.lock, std::move(ready));
  }

  // Blocks until `ready()` is true or `deadline` has passed; gives `ready()` as it last was.
  template <class Clock, class Duration, class Predicate>
  bool waitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline, Predicate ready) {
    Native native(lock);
    return condition_.wait_until(native.lock, deadline, std::move(ready));
  }

  // Blocks until `ready()` is true or `timeout` has passed; gives `ready()` as it last was.
  template <class Rep, class Period, class Predicate>
  bool waitFor(MutexLock& lock, const std::chrono::duration<Rep, Period>& timeout, Predicate ready) {
    Native native(lock);
    return condition_.wait_for(native.lock, timeout, std::move(ready));
  }

 private:
  // The standard lock over the held mutex for the length of one wait; it never unlocks on its own, so
  // the `MutexLock` still holds the mutex afterwards, whichever way the wait ends.
  struct Native {
    explicit Native(MutexLock& held) : lock(held.mutex_.mutex_, std::adopt_lock) {}
    ~Native() { lock.release(); }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    std::unique_lock<std::mutex> lock;
  };

  std::condition_variable condition_;
};

}  // namespace fnd
