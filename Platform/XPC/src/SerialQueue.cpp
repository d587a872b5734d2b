#include "SerialQueue.h"

#include <exception>
#include <optional>
#include <utility>

#include "Log.h"

namespace xpc::detail {

namespace {

thread_local const SerialQueue* tCurrentQueue = nullptr;

// Jobs one drain runs before it makes room for other queues' work.
constexpr int kJobsPerTurn = 32;

}  // namespace

void SerialQueue::async(fnd::Job job) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    start = !std::exchange(scheduled_, true);
  }
  if (start) {
    fnd::Executor::shared().enqueue(fnd::TaskPriority::userInitiated,
                                    fnd::Job([self = shared_from_this()] { self->drain(); }));
  }
}

bool SerialQueue::isCurrent() const {
  return tCurrentQueue == this;
}

void SerialQueue::drain() {
  const SerialQueue* outer = std::exchange(tCurrentQueue, this);
  for (int i = 0; i < kJobsPerTurn; ++i) {
    std::optional<fnd::Job> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        scheduled_ = false;
        tCurrentQueue = outer;
        return;
      }
      job.emplace(std::move(jobs_.front()));
      jobs_.pop_front();
    }
    try {
      (*job)();
    } catch (const std::exception& e) {
      log(std::string("a handler threw: ") + e.what());
    } catch (...) {
      log("a handler threw");
    }
  }
  tCurrentQueue = outer;
  // More to do: go to the back of the executor's line.
  fnd::Executor::shared().enqueue(fnd::TaskPriority::userInitiated,
                                  fnd::Job([self = shared_from_this()] { self->drain(); }));
}

}  // namespace xpc::detail
