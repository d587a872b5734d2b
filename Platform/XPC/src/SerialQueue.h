// A serial queue on the shared executor: jobs run one at a time, in the order they were queued, on
// whichever worker takes them. Jobs of different queues run in parallel. A job that throws is reported
// on stderr and the queue goes on. Thread safety: `async` may be called from any thread, also from a job.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include <Foundation/Executor.h>

namespace xpc::detail {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  static std::shared_ptr<SerialQueue> make() { return std::shared_ptr<SerialQueue>(new SerialQueue); }

  void async(fnd::Job job);
  // True on a thread that is running one of this queue's jobs.
  bool isCurrent() const;

 private:
  SerialQueue() = default;
  void drain();

  std::mutex mutex_;
  std::deque<fnd::Job> jobs_;  // guarded by mutex_
  bool scheduled_ = false;     // guarded by mutex_: a drain is queued or running
};

}  // namespace xpc::detail
