/*
 * Runs the app as a long-lived service: it refreshes the session's status record at a steady
 * interval and, when there is a session bus, also takes intents, links and desktop actions over
 * it. Everything is driven by one loop in `serve`, which sleeps in `poll` until the next refresh,
 * the idle deadline, the bus's own deadline, a stop signal or bus traffic. Links and actions run
 * on detached threads that report back through a shared count and a last-activity time, which the
 * loop reads to decide whether it is idle. On the way out the bus name is released first, then
 * work already taken is waited for and its answers are flushed. `keepRunningSessionServed` is the
 * other side: it asks the bus to start the service while a connection is live.
 */
#include "App/Serve.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include <AppIntents/Dependency.h>
#include <AppIntents/InApp.h>
#include <AppIntents/Registry.h>
#include <AppIntents/Runner.h>
#include <Bus/Bus.h>

#include "App/OpenCommand.h"
#include "CommandLine/StopSignals.h"
#include "App/SampleWexl.h"
#include "WexlIntents/IntentsPackage.h"
#include "WexlIntents/WexlSystem.h"

namespace wexl::app {

namespace {

using Clock = std::chrono::steady_clock;

// What the desktop asks of the app through org.freedesktop.Application: links to open and the desktop
// entry's actions. Each runs on a thread of its own (a send can take a while); the answer goes when it
// has run.
class DesktopApplication {
 public:
  // The handlers capture `this`, so the object has to stay at one address; `serve` builds it in
  // place inside an optional. The references must outlive it too, because the worker threads use
  // them.
  DesktopApplication(bus::Connection& bus, SampleWexl& app, const ai::IntentRegistry& registry, std::ostream& out)
      : app_(app), registry_(registry), out_(out) {
    bus::Interface interface{.name = "org.freedesktop.Application"};
    interface.methods.push_back({.name = "Activate",
                                 .in = "a{sv}",
                                 .inNames = {"platform_data"},
                                 .handler = [this](bus::Call& call) {
                                   // Answered directly on the bus's thread, since there is no work
                                   // to wait for. It still counts as activity and so puts off an
                                   // idle exit.
                                   touch();
                                   say("activated");
                                   call.reply();
                                 }});
    interface.methods.push_back({.name = "Open",
                                 .in = "asa{sv}",
                                 .inNames = {"uris", "platform_data"},
                                 .handler = [this](bus::Call& call) {
                                   // The links are read out before `call` is moved into `run`; the
                                   // worker only gets this copy. A link that ends with a non-zero
                                   // status is merely logged and the call still gets a normal
                                   // reply, while an exception skips the remaining links and
                                   // becomes the error answer.
                                   std::vector<std::string> uris = call.arguments().strings();
                                   run(std::move(call), [this, uris = std::move(uris)]() -> std::optional<std::string> {
                                     for (const std::string& uri : uris) open(uri);
                                     return std::nullopt;
                                   });
                                 }});
    interface.methods.push_back({.name = "ActivateAction",
                                 .in = "sava{sv}",
                                 .inNames = {"action_name", "parameter", "platform_data"},
                                 .handler = [this](bus::Call& call) {
                                   std::string action = call.arguments().string();
                                   run(std::move(call), [this, action]() { return activate(action); });
                                 }});
    // Exported last, when all three methods are in place. The registration is kept as a member, so
    // it lasts as long as the object.
    registration_ = bus.exportInterface(bus::objectPathFor(WexlSystem::appIdentifier), std::move(interface));
  }
  ~DesktopApplication() {
    // The workers are detached and cannot be joined, so the count stands in for a join: the
    // members they use stay alive until the last one has left.
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

  std::size_t outstanding() const { return running_.load(); }
  // The time is stored as a raw tick count so that it fits in an atomic, and is turned back into a
  // time point here. The loop can therefore read it without taking the mutex.
  Clock::time_point lastActivity() const { return Clock::time_point(Clock::duration(last_.load())); }

 private:
  void touch() { last_ = Clock::now().time_since_epoch().count(); }

  void say(const std::string& line) {
    // Keeps lines from different workers whole. The mutex is not recursive and also guards the end
    // of a worker, so this must not be called with it held.
    std::lock_guard lock(mutex_);
    out_ << "wexl serve: " << line << std::endl;
  }

  // Runs `work` off the bus's thread; its failure message, if any, is the error answer.
  void run(bus::Call call, std::function<std::optional<std::string>()> work) {
    touch();
    // Counted before the thread exists, so there is no moment at which accepted work looks
    // finished to `outstanding` or to the destructor.
    ++running_;
    std::thread([this, call = std::move(call), work = std::move(work)]() mutable {
      {
        // The call lives in this inner block so that it is answered and destroyed before the count
        // falls. Once the destructor sees zero, no worker holds a call any more.
        bus::Call answered = std::move(call);
        std::optional<std::string> failure;
        try {
          failure = work();
        } catch (const std::exception& e) {
          failure = e.what();
        }
        if (failure) {
          answered.fail(std::string(bus::kFailed), *failure);
        } else {
          answered.reply();
        }
      }
      // Renewed at the end as well, so the idle time is measured from when a slow send finished
      // rather than from when it arrived.
      touch();
      // The count falls and the waiter is notified under one lock. Without it the destructor could
      // see zero and destroy `idle_` between the two steps.
      std::lock_guard lock(mutex_);
      --running_;
      idle_.notify_all();
    }).detach();
  }

  // A link, as `wexl open` handles it; what it says goes to the service's output.
  void open(const std::string& uri) {
    // Normal and error text are collected separately, then joined without trailing newlines into
    // one log line. A status of 1 with the text "no such host" would give "opened <uri> (status
    // 1): no such host".
    std::ostringstream said, failed;
    const int status = runOpenCommand(OpenOptions{.url = uri, .device = std::nullopt}, app_, said, failed);
    std::string text = said.str() + failed.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    say("opened " + uri + (status == 0 ? "" : " (status " + std::to_string(status) + ")") +
        (text.empty() ? "" : ": " + text));
  }

  // Returns the failure text for `run` to send as the error answer, or nothing on success. An
  // unknown action and an intent missing from the registry give the same message.
  std::optional<std::string> activate(const std::string& action) {
    const char* intent = action == "connect" ? "ConnectIntent" : action == "disconnect" ? "DisconnectIntent" : nullptr;
    if (intent == nullptr) return "The app has no action \u201C" + action + "\u201D.";
    const std::optional<ai::IntentInfo> info = registry_.find(intent);
    if (!info) return "The app has no action \u201C" + action + "\u201D.";
    const ai::IntentResult result = ai::IntentRunner().run(*info, {});
    say("ran the action " + action + (result.dialog ? ": " + *result.dialog : ""));
    return std::nullopt;
  }

  SampleWexl& app_;
  const ai::IntentRegistry& registry_;
  std::ostream& out_;
  bus::Registration registration_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::atomic<std::size_t> running_{0};
  std::atomic<Clock::rep> last_{Clock::now().time_since_epoch().count()};
};

// The session bus side of the service, when there is a session bus.
struct OnTheBus {
  std::unique_ptr<bus::Connection> connection;
  std::optional<ai::InAppService> intents;
  std::optional<DesktopApplication> desktop;

  // Needs both optionals filled, as does `lastActivity`. `serve` reaches its loop only with all
  // three members set or with no `OnTheBus` at all.
  bool busy() const { return intents->outstanding() > 0 || desktop->outstanding() > 0; }
  Clock::time_point lastActivity() const { return std::max(intents->lastActivity(), desktop->lastActivity()); }
};

// The two transitional phases count as live, so the service does not leave on idleness while a
// connection is coming up or going down.
bool connectionLive(SampleWexl& app) {
  switch (app.status().phase) {
    case ConnectionGlance::Phase::on:
    case ConnectionGlance::Phase::connecting:
    case ConnectionGlance::Phase::disconnecting: return true;
    default: return false;
  }
}

}  // namespace

// Does nothing without a session bus or a live connection. The app's own output goes to a stream
// that is dropped, and standard exceptions are swallowed, so the caller's command does not fail
// over this.
void keepRunningSessionServed() {
  bus::Connection* bus = bus::Connection::sessionForThisThread();
  if (bus == nullptr) return;
  try {
    std::ostringstream quiet;
    SampleWexl app(quiet);
    if (!connectionLive(app)) return;
    bus->startService(WexlSystem::appIdentifier, std::chrono::seconds(10));
  } catch (const std::exception&) {
    // No service to start (or no container): the connection is as live as it can be made here.
  }
}

int serve(const ServeOptions& options, std::ostream& out, std::ostream& err) {
  // Written as a negated range test so that NaN is refused too: each comparison with it is false.
  // The idle time below is tested the same way.
  if (!(options.interval >= ServeOptions::kMinInterval && options.interval <= ServeOptions::kMaxInterval)) {
    err << "wexl serve: the interval must be between " << ServeOptions::kMinInterval << " and "
        << ServeOptions::kMaxInterval << " seconds\n";
    return 1;
  }
  if (options.idleExit && !(*options.idleExit >= ServeOptions::kMinIdle && *options.idleExit <= ServeOptions::kMaxIdle)) {
    err << "wexl serve: the idle time must be between " << ServeOptions::kMinIdle << " and " << ServeOptions::kMaxIdle
        << " seconds\n";
    return 1;
  }
  const cmd::StopSignals signals;
  std::optional<SampleWexl> app;
  try {
    app.emplace(err);
  } catch (const std::exception& e) {
    err << "wexl serve: " << e.what() << '\n';
    return 1;
  }
  out << "wexl serve: refreshing the running session's status record every " << options.interval
      << " s; stop with Ctrl-C or SIGTERM" << std::endl;

  // Intents handed to the running app are performed here, against the app's control.
  ai::IntentRegistry registry;
  WexlIntentsPackage::registerIntents(registry);
  // Registered before the bus part is built, so an intent that arrives early already finds its
  // control. It is a separate instance from the `app` that the loop refreshes.
  ai::AppDependencyManager::shared().add<WexlControl>(std::make_shared<SampleWexl>(err));
  std::optional<OnTheBus> onBus;
  std::string why;
  if (std::unique_ptr<bus::Connection> connection = bus::Connection::session(&why)) {
    const std::string name(WexlSystem::appIdentifier);
    try {
      onBus.emplace();
      onBus->connection = std::move(connection);
      onBus->intents.emplace(*onBus->connection, registry, name);
      onBus->desktop.emplace(*onBus->connection, *app, registry, out);
      // Last: callers find the name once everything it offers is there.
      onBus->connection->requestName(name);
    } catch (const bus::Error& e) {
      err << "wexl serve: cannot be the app's service " << name << " on the session bus: " << e.what() << '\n';
      return 1;
    }
    out << "wexl serve: the app's service " << name << " on the session bus (intents, links, actions)" << std::endl;
  } else {
    out << "wexl serve: not taking intents or links (" << why << ")" << std::endl;
  }

  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.interval));
  const std::optional<Clock::duration> idle =
      options.idleExit ? std::optional<Clock::duration>(std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(*options.idleExit)))
                       : std::nullopt;
  // Due at once, so the first refresh happens in the first round. `lastLive` starts at now, which
  // gives a service that never sees a connection its full idle time.
  auto next = Clock::now();
  auto lastLive = Clock::now();
  bool stop = false;
  std::string ending = "stopped";
  while (!stop) {
    // With a 5 s interval, a round due at 100 s that takes 1 s puts the next at 105 s. If the
    // machine sleeps until 400 s, a single round runs then instead of sixty. A failed refresh is
    // reported and the loop goes on.
    if (Clock::now() >= next) {
      try {
        if (app->refresh()) lastLive = Clock::now();
      } catch (const std::exception& e) {
        err << "wexl serve: this round failed: " << e.what() << std::endl;
      }
      // Keep the rhythm, but never try to catch up on rounds a stopped machine missed.
      next = std::max(next + interval, Clock::now());
    }
    Clock::time_point wake = next;
    if (idle) {
      Clock::time_point since = lastLive;
      if (onBus) since = std::max(since, onBus->lastActivity());
      const Clock::time_point due = since + *idle;
      if (Clock::now() >= due && !(onBus && onBus->busy())) {
        // Idle long enough, unless the connection came up meanwhile (an intent, the CLI, a link).
        if (!connectionLive(*app)) {
          ending = "idle, stopped";
          break;
        }
        lastLive = Clock::now();
        continue;
      }
      // While work is still running past the deadline, `due` lies in the past; the 50 ms floor
      // then makes this a slow recheck instead of a busy loop.
      wake = std::min(wake, std::max(due, Clock::now() + std::chrono::milliseconds(50)));
    }
    if (onBus) {
      if (const std::optional<Clock::time_point> due = onBus->connection->deadline()) wake = std::min(wake, *due);
    }
    const auto left = std::max(wake - Clock::now(), Clock::duration::zero());
    // Rounded up, because 0.4 ms cut down to 0 would make `poll` return at once, again and again,
    // until the time came. The 60 s cap keeps the value within an `int`.
    const int ms = static_cast<int>(std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 60'000));
    if (signals.descriptor() < 0 && !onBus) {
      stop = signals.taken(left);
      continue;
    }
    // `poll` skips entries with a negative descriptor, so the same three slots serve with or
    // without a bus. `revents` starts at zero and is therefore still valid after `EINTR`.
    pollfd fds[3] = {{signals.descriptor(), POLLIN, 0},
                     {onBus ? onBus->connection->descriptor() : -1, onBus ? onBus->connection->events() : short{0}, 0},
                     {onBus ? onBus->connection->wakeDescriptor() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, ms);
    if (ready < 0 && errno != EINTR) {
      err << "wexl serve: poll: " << std::strerror(errno) << std::endl;
      break;
    }
    if ((fds[0].revents & POLLIN) != 0 && signals.taken(std::chrono::nanoseconds(0))) stop = true;
    if (onBus) {
      // Called on each wake-up, not just when a descriptor is ready, because the wake-up may have
      // been for the connection's own deadline.
      onBus->connection->process();
      if (!onBus->connection->isOpen()) {
        ending = "the session bus has gone, stopped";
        break;
      }
    }
  }
  if (onBus) {
    // New callers start a new service from now on; calls already here are still answered.
    onBus->connection->releaseName(WexlSystem::appIdentifier);
    onBus->connection->process();
    // Both parts go before the last `process` and `flush`. Destroying the desktop part waits for
    // its workers, so their answers have been given by the time the connection is flushed.
    onBus->intents.reset();
    onBus->desktop.reset();
    onBus->connection->process();
    onBus->connection->flush();
  }
  out << "wexl serve: " << ending << std::endl;
  return 0;
}

}  // namespace wexl::app
