#include "SerialQueue.h"

#include <utility>

namespace ne::detail {

SerialQueue::SerialQueue() : thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  close();
}

bool SerialQueue::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

bool SerialQueue::postAfter(Clock::duration delay, Job job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    delayed_.emplace(Clock::now() + delay, std::move(job));
  }
  wake_.notify_one();
  return true;
}

void SerialQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Job job;
    if (!jobs_.empty()) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
    } else if (closed_) {
      delayed_.clear();
      return;
    } else if (!delayed_.empty() && delayed_.begin()->first <= Clock::now()) {
      job = std::move(delayed_.begin()->second);
      delayed_.erase(delayed_.begin());
    } else if (!delayed_.empty()) {
      wake_.wait_until(lock, delayed_.begin()->first);
      continue;
    } else {
      wake_.wait(lock);
      continue;
    }
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job's failure is its own; the queue serves the others.
    }
    job = nullptr;  // whatever the job held goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace ne::detail
