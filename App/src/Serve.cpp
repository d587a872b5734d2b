#include "App/Serve.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>

#include <AppIntents/Dependency.h>
#include <AppIntents/InApp.h>
#include <AppIntents/Registry.h>

#include "App/SampleWexl.h"
#include "WexlIntents/IntentsPackage.h"
#include "WexlIntents/WexlSystem.h"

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
    descriptor_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~StopSignals() {
    if (descriptor_ >= 0) ::close(descriptor_);
    const timespec now{0, 0};
    while (sigtimedwait(&set_, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits until `deadline` or a stop signal, answering the intents handed to `listener` (if any)
  // meanwhile; true when a signal came.
  bool waitUntil(std::chrono::steady_clock::time_point deadline, ai::InAppListener* listener) const {
    if (descriptor_ < 0) return waitForSignal(deadline);
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      pollfd fds[2] = {{descriptor_, POLLIN, 0}, {listener ? listener->descriptor() : -1, POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(ms, 60'000)));
      if (ready < 0 && errno != EINTR) return waitForSignal(deadline);
      if (ready <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        signalfd_siginfo info{};
        if (::read(descriptor_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
            (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM)) {
          return true;
        }
      }
      if (listener != nullptr && (fds[1].revents & POLLIN) != 0) listener->answerOne();
    }
  }

 private:
  bool waitForSignal(std::chrono::steady_clock::time_point deadline) const {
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

  sigset_t set_;
  sigset_t previous_;
  int descriptor_ = -1;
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

  // Intents handed to the running app are performed here, against the app's control, instead of in a
  // program started for each; without a runtime directory they still reach a started one.
  ai::IntentRegistry registry;
  WexlIntentsPackage::registerIntents(registry);
  std::optional<ai::InAppListener> listener;
  try {
    ai::AppDependencyManager::shared().add<WexlControl>(std::make_shared<SampleWexl>(err));
    listener.emplace(registry, std::string(WexlSystem::appIdentifier));
    out << "wexl serve: performing the intents handed to the app at " << listener->path() << std::endl;
  } catch (const std::exception& e) {
    out << "wexl serve: not taking intents (" << e.what() << ")" << std::endl;
  }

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
    if (signals.waitUntil(next, listener ? &*listener : nullptr)) break;
  }
  out << "wexl serve: stopped" << std::endl;
  return 0;
}

}  // namespace wexl::app
