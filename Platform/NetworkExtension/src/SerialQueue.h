// One thread that runs jobs one at a time, in the order they were posted, and jobs after a delay.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace ne::detail {

class SerialQueue {
 public:
  using Job = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  SerialQueue();
  // Closes the queue; must not run on the queue's own thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues `job`; false (and `job` is dropped) once the queue is closed. A job that throws is ended
  // and the queue goes on.
  bool post(Job job);
  // Queues `job` to run once `delay` has passed; dropped unrun if the queue closes first.
  bool postAfter(Clock::duration delay, Job job);
  // Runs what is already queued, drops the delayed jobs, and ends the thread. Idempotent.
  void close();
  // True on the queue's own thread.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;                           // guarded by mutex_
  std::multimap<Clock::time_point, Job> delayed_;  // guarded by mutex_
  bool closed_ = false;                            // guarded by mutex_
  std::thread thread_;
};

}  // namespace ne::detail
