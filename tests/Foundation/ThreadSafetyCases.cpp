// Misuses of Foundation/Mutex.h that clang's thread-safety analysis must reject, one per CASE, and
// one correct use (CASE_none) that it must accept. The table in CMakeLists.txt names each case and the
// diagnostic it must give; a case that compiles cleanly means the annotations have stopped working.
#include "Foundation/Mutex.h"

namespace {

class Account {
 public:
  void deposit(int amount) EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    addLocked(amount);
  }

  // Waits for a balance, releasing the lock to report between waits.
  int waitForBalance(int wanted) EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    changed_.wait(lock, [this, wanted]() REQUIRES(mutex_) { return balance_ >= wanted; });
    const int seen = balance_;
    lock.unlock();
    report(seen);
    lock.lock();
    return balance_;
  }

  void misuse();

 private:
  void addLocked(int amount) REQUIRES(mutex_) {
    balance_ += amount;
    if (history_ != nullptr) *history_ = balance_;
    changed_.notifyAll();
  }
  static void report(int) {}

  fnd::Mutex mutex_;
  fnd::ConditionVariable changed_;
  int balance_ GUARDED_BY(mutex_) = 0;
  int* history_ PT_GUARDED_BY(mutex_) = nullptr;
};

void Account::misuse() {
#if defined(CASE_unguarded_read)
  report(balance_);
#elif defined(CASE_unguarded_write)
  balance_ = 1;
#elif defined(CASE_pointee_unguarded)
  *history_ = 1;
#elif defined(CASE_requires_unheld)
  addLocked(1);
#elif defined(CASE_excludes_held)
  fnd::MutexLock lock(mutex_);
  deposit(1);
#elif defined(CASE_used_after_unlock)
  fnd::MutexLock lock(mutex_);
  lock.unlock();
  balance_ = 2;
#elif defined(CASE_locked_twice)
  fnd::MutexLock first(mutex_);
  fnd::MutexLock second(mutex_);
#elif defined(CASE_lock_kept)
  mutex_.lock();
  balance_ = 2;
#elif defined(CASE_unannotated_predicate)
  fnd::MutexLock lock(mutex_);
  changed_.wait(lock, [this] { return balance_ > 0; });
#elif defined(CASE_try_lock_unchecked)
  (void)mutex_.tryLock();
  balance_ = 3;
  mutex_.unlock();
#elif defined(CASE_none)
  if (mutex_.tryLock()) {
    balance_ = 4;
    mutex_.unlock();
  }
  deposit(1);
  (void)waitForBalance(1);
#else
#error "no CASE given"
#endif
}

}  // namespace

int main() {
  Account account;
  account.misuse();
}
