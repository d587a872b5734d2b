#include "App/Serve.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>

#include "App/SampleWexl.h"

namespace wexl::app {

namespace {

// Blocks SIGINT and SIGTERM on this thread for the object's life, so they can be taken synchronously;
// any still pending at the end are consumed before the old mask comes back.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  }
  ~StopSignals() {
    const timespec now{0, 0};
    while (sigtimedwait(&set_, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits until `deadline` or a stop signal; true when a signal came.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      const int signal = sigtimedwait(&set_, nullptr, &timeout);
      if (signal == SIGINT || signal == SIGTERM) return true;
      if (signal < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
  }

 private:
  sigset_t set_;
  sigset_t previous_;
};

}  // namespace

int serve(const ServeOptions& options, std::ostream& out, std::ostream& err) {
  if (!(options.interval >= ServeOptions::kMinInterval && options.interval <= ServeOptions::kMaxInterval)) {
    err << "wexl serve: the interval must be between " << ServeOptions::kMinInterval << " and "
        << ServeOptions::kMaxInterval << " seconds\n";
    return 1;
  }
  const StopSignals signals;
  std::optional<SampleWexl> app;
  try {
    app.emplace(err);
  } catch (const std::exception& e) {
    err << "wexl serve: " << e.what() << '\n';
    return 1;
  }
  out << "wexl serve: refreshing the running session's status record every " << options.interval
      << " s; stop with Ctrl-C or SIGTERM" << std::endl;

  const auto interval =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(options.interval));
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    try {
      app->refresh();
    } catch (const std::exception& e) {
      err << "wexl serve: this round failed: " << e.what() << std::endl;
    }
    // Keep the rhythm, but never try to catch up on rounds a stopped machine missed.
    next = std::max(next + interval, std::chrono::steady_clock::now());
    if (signals.waitUntil(next)) break;
  }
  out << "wexl serve: stopped" << std::endl;
  return 0;
}

}  // namespace wexl::app
