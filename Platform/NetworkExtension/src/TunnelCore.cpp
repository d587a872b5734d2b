/*
 * Runs one tunnel at a time as a state machine on a serial queue: public calls post jobs, and the
 * provider's answers come back as jobs too. A start makes the provider and its device, then waits
 * for the provider to report; a stop waits for the provider or a deadline. Failed starts and
 * finished stops both end in `tearDown`, which answers the waiting completions. Jobs that belong
 * to a run carry its generation number, which `tearDown` advances, so late answers fall away.
 */
#include "TunnelCore.h"

#include <atomic>
#include <exception>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

#include "Foundation/Executor.h"
#include "ProviderAttachment.h"

namespace ne::detail {

namespace {

// A completion that may be handed to code that calls it twice: only the first call counts.
template <class... Args>
std::function<void(Args...)> once(std::type_identity_t<std::function<void(Args...)>> body) {
  // The flag lives on the heap because copies of a `std::function` copy its captures: with a plain
  // member, each copy could call the body once. The atomic exchange picks one winner when two
  // threads call together.
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [called, body = std::move(body)](Args... args) {
    if (!called->exchange(true)) body(std::move(args)...);
  };
}

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

TunnelCore::TunnelCore(TunnelHost::ProviderFactory makeProvider, std::shared_ptr<TunnelDriver> driver,
                       std::chrono::milliseconds stopTimeout)
    : makeProvider_(std::move(makeProvider)), driver_(std::move(driver)), stopTimeout_(stopTimeout) {}

// Both attempts need the job, and a refused `async` takes its `Job` with it, hence the shared
// holder. On the fallback path the job runs off the queue, so it must not touch queue fields.
void TunnelCore::later(std::function<void()> job) {
  auto shared = std::make_shared<std::function<void()>>(std::move(job));
  if (queue_.async(fnd::Job([shared] { (*shared)(); }))) return;
  fnd::Executor::shared().enqueue(fnd::TaskPriority::utility, fnd::Job([shared] { (*shared)(); }));
}

void TunnelCore::start(NEPacketTunnelProvider::Options options, Completion completion) {
  // `completion` is copied, not moved, so that it is still there to answer with when the queue
  // refuses the job.
  auto job = [this, options = std::move(options), completion]() mutable {
    runStart(std::move(options), std::move(completion));
  };
  if (queue_.async(fnd::Job(std::move(job)))) return;
  later([completion] { completion(vpnError(VPNErrorCode::connectionFailed, "The tunnel system has shut down.")); });
}

void TunnelCore::stop(std::function<void()> completion) {
  if (queue_.async(fnd::Job([this, completion] { beginStop(StopReason::userInitiated, std::nullopt, completion); })))
    return;
  later(std::move(completion));
}

TunnelState TunnelCore::status() const {
  fnd::MutexLock lock(mutex_);
  return status_;
}

// Also null early in `starting`, until `runStart` has stored the provider. The returned pointer
// can keep the provider alive beyond the teardown.
std::shared_ptr<NEPacketTunnelProvider> TunnelCore::provider() const {
  fnd::MutexLock lock(mutex_);
  return phase_ == Phase::idle ? nullptr : provider_;
}

TunnelCore::Phase TunnelCore::phase() const {
  fnd::MutexLock lock(mutex_);
  return phase_;
}

void TunnelCore::shutdown() {
  // Shared with the completion because the wait below may give up first: the stop can then still
  // set the value after this function has left the wait.
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  if (queue_.async(fnd::Job(
          [this, stopped] { beginStop(StopReason::none, std::nullopt, [stopped] { stopped->set_value(); }); }))) {
    // The stop has its own deadline; the margin covers the device's removal. A worker waiting here
    // lets another run the queue.
    fnd::Executor::BlockingScope blocked;
    // With a stop timeout of 10 s this waits up to 15 s. Called on the queue, it would hold up the
    // very job it waits for.
    done.wait_for(stopTimeout_ + std::chrono::seconds(5));
  }
  queue_.close();
}

void TunnelCore::runStart(NEPacketTunnelProvider::Options options, Completion completion) {
  // A refused start answers through its own completion and leaves `pendingStart_` to the run that
  // owns it. A tunnel still stopping counts as running here.
  if (phase() != Phase::idle) {
    completion(vpnError(VPNErrorCode::connectionFailed, "A tunnel is already running."));
    return;
  }
  {
    fnd::MutexLock lock(mutex_);
    phase_ = Phase::starting;
    status_ = TunnelState{.status = VPNStatus::connecting};
  }
  // Stored before anything can fail, since `tearDown` answers the start from this field.
  pendingStart_ = std::move(completion);

  std::shared_ptr<NEPacketTunnelProvider> provider;
  try {
    if (makeProvider_) provider = makeProvider_();
  } catch (...) {
    tearDown(vpnError(VPNErrorCode::configurationInvalid,
                      "The packet tunnel provider could not be made: " + describe(std::current_exception())));
    return;
  }
  if (!provider) {
    tearDown(vpnError(VPNErrorCode::configurationInvalid, "No packet tunnel provider is registered."));
    return;
  }
  std::shared_ptr<TunnelDevice> device;
  try {
    device = std::make_shared<TunnelDevice>(driver_->createDevice());
  } catch (...) {
    // `provider_` is not set yet, so `tearDown` cannot release this one; the local reference would
    // keep it alive until after the caller had heard of the failure.
    provider.reset();
    tearDown(vpnError(VPNErrorCode::connectionFailed,
                      "The tunnel device could not be created: " + describe(std::current_exception())));
    return;
  }
  const std::uint64_t generation = generation_;
  {
    // Filled in before `startTunnel`, so the provider can already ask for settings while it
    // starts. The core is held weakly because it owns the provider: a strong reference would form
    // a cycle.
    fnd::MutexLock lock(provider->attachment_->mutex);
    provider->attachment_->core = weak_from_this();
    provider->attachment_->generation = generation;
    provider->attachment_->device = device;
  }
  {
    fnd::MutexLock lock(mutex_);
    provider_ = provider;
    device_ = device;
    status_.interfaceName = device->name;
  }

  std::weak_ptr<TunnelCore> weak = weak_from_this();
  auto finished = once<std::optional<fnd::Error>>([weak, generation](std::optional<fnd::Error> error) {
    if (auto core = weak.lock()) {
      core->queue_.async(fnd::Job(
          [core = core.get(), generation, error = std::move(error)] { core->startFinished(generation, error); }));
    }
  });
  try {
    // Called on the queue without the lock. Settings requested from inside this call are queued
    // behind it and applied once it has returned.
    provider->startTunnel(options, finished);
  } catch (...) {
    // If the provider had already answered before it threw, that first answer stands.
    finished(vpnError(VPNErrorCode::connectionFailed,
                      "The packet tunnel provider failed to start: " + describe(std::current_exception())));
  }
}

// Example: run 1 is stopped and `tearDown` moves the generation to 2. A late answer from run 1
// still carries 1 and is dropped, even if run 2 is `starting` by then.
void TunnelCore::startFinished(std::uint64_t generation, std::optional<fnd::Error> error) {
  if (generation != generation_ || phase() != Phase::starting) return;  // stopped meanwhile
  if (error) {
    tearDown(std::move(error));
    return;
  }
  {
    fnd::MutexLock lock(mutex_);
    phase_ = Phase::running;
    status_.status = VPNStatus::connected;
  }
  // Emptied before the call, so the later teardown of this run does not answer the start again.
  Completion completion = std::exchange(pendingStart_, nullptr);
  if (completion) completion(std::nullopt);
}

void TunnelCore::beginStop(StopReason reason, std::optional<fnd::Error> error, std::function<void()> completion) {
  // Queued before the phase check, so a stop that arrives during another is answered by the same
  // teardown. `cancel` passes no completion.
  if (completion) pendingStops_.push_back(std::move(completion));
  const Phase now = phase();
  if (now == Phase::idle) {
    for (auto& c : std::exchange(pendingStops_, {})) c();
    return;
  }
  if (now == Phase::stopping) return;  // the stop under way will answer
  std::shared_ptr<NEPacketTunnelProvider> provider;
  {
    fnd::MutexLock lock(mutex_);
    phase_ = Phase::stopping;
    status_.status = VPNStatus::disconnecting;
    // Not null here: `runStart` is a single job, so other jobs see a run either with its provider
    // stored or already back at `idle`.
    provider = provider_;
  }
  // The stop that began the shutdown sets the cause; a cancel arriving during `stopping` returned
  // above, and its error is not recorded.
  stopError_ = std::move(error);

  const std::uint64_t generation = generation_;
  std::weak_ptr<TunnelCore> weak = weak_from_this();
  // This job is not withdrawn when the provider answers in time; the generation and phase checks
  // make it do nothing then.
  queue_.asyncAfter(stopTimeout_, fnd::Job([this, generation] {
                      if (generation != generation_ || phase() != Phase::stopping) return;
                      // An error given by `cancel` explains more than the timeout, so it is kept.
                      if (!stopError_)
                        stopError_ = vpnError(VPNErrorCode::connectionFailed,
                                              "The packet tunnel provider did not stop in time.");
                      stopFinished(generation);
                    }));
  auto stopped = once<>([weak, generation] {
    if (auto core = weak.lock())
      core->queue_.async(fnd::Job([core = core.get(), generation] { core->stopFinished(generation); }));
  });
  try {
    provider->stopTunnel(reason, stopped);
  } catch (...) {
    // A throw counts as the provider's answer, so the teardown need not wait for the deadline.
    stopped();
  }
}

// Reached by the provider's answer and by the deadline: the first tears down, the second finds the
// generation changed.
void TunnelCore::stopFinished(std::uint64_t generation) {
  if (generation != generation_ || phase() != Phase::stopping) return;
  tearDown(std::exchange(stopError_, std::nullopt));
}

void TunnelCore::tearDown(std::optional<fnd::Error> error) {
  // There is no device yet when the start failed at the provider or at creating the device.
  if (device_) driver_->removeDevice(*device_);
  std::shared_ptr<NEPacketTunnelProvider> provider;
  {
    fnd::MutexLock lock(mutex_);
    phase_ = Phase::idle;
    ++generation_;  // whatever the old run's provider still sends is ignored from now on
    // Moved out under the lock but released after it, because the provider's destructor may run
    // code that asks for `status()`.
    provider = std::move(provider_);
    device_.reset();
    status_ = TunnelState{.status = VPNStatus::disconnected, .lastDisconnectError = error};
  }
  // The provider goes (and with it the device's descriptor) before anyone hears that the tunnel stopped.
  provider.reset();
  // Still set only if the run never reached `running`. A plain stop during `starting` thus fails
  // the start with the fallback error first, then answers the stops.
  Completion start = std::exchange(pendingStart_, nullptr);
  std::vector<std::function<void()>> stops = std::exchange(pendingStops_, {});
  if (start) {
    start(error ? *error : vpnError(VPNErrorCode::connectionFailed, "The tunnel stopped before it started."));
  }
  for (auto& c : stops) c();
}

void TunnelCore::applySettings(std::uint64_t generation, std::optional<PacketTunnelNetworkSettings> settings,
                               Completion completion) {
  auto job = [this, generation, settings = std::move(settings), completion]() {
    applyNow(generation, settings, completion);
  };
  if (queue_.async(fnd::Job(std::move(job)))) return;
  later([completion] { completion(vpnError(VPNErrorCode::connectionFailed, "The tunnel is not running.")); });
}

void TunnelCore::applyNow(std::uint64_t generation, const std::optional<PacketTunnelNetworkSettings>& settings,
                          const Completion& completion) {
  // Checked on the queue, not when the provider asked, as the run may have ended in between.
  const Phase now = phase();
  if (generation != generation_ || (now != Phase::starting && now != Phase::running) || !device_) {
    completion(vpnError(VPNErrorCode::connectionFailed, "The tunnel is not running."));
    return;
  }
  // No settings is a valid request: the driver then clears the device.
  if (settings) {
    if (std::optional<fnd::Error> invalid = validate(*settings)) {
      completion(std::move(invalid));
      return;
    }
  }
  DNSState dns = DNSState::none;
  try {
    dns = driver_->apply(*device_, settings);
    // Set after the first apply, because the driver takes an unconfigured device to have nothing
    // old to list or remove.
    device_->configured = true;
  } catch (...) {
    // Whatever the driver did before the refusal is on the device now: the restore clears it all.
    device_->configured = true;
    std::string reason = "The tunnel settings could not be applied: " + describe(std::current_exception());
    // All or nothing: the driver leaves done what it did before the refusal, so the settings in force
    // before (none before the first apply) go back on the device.
    std::optional<PacketTunnelNetworkSettings> before;
    {
      fnd::MutexLock lock(mutex_);
      before = status_.settings;
    }
    try {
      // The status is left alone: it still describes the settings being put back, and the caller
      // gets an error even when this succeeds.
      driver_->apply(*device_, before);
    } catch (...) {
      reason += "; the settings before could not be restored: " + describe(std::current_exception());
    }
    completion(vpnError(VPNErrorCode::connectionFailed, reason));
    return;
  }
  {
    fnd::MutexLock lock(mutex_);
    status_.settings = settings;
    status_.dns = dns;
  }
  completion(std::nullopt);
}

void TunnelCore::cancel(std::uint64_t generation, std::optional<fnd::Error> error) {
  // A closed queue drops the request, which has no completion to answer.
  queue_.async(fnd::Job([this, generation, error = std::move(error)]() mutable {
    if (generation != generation_) return;
    // Read before the next line moves `error` away.
    const StopReason reason = error ? StopReason::providerFailed : StopReason::none;
    beginStop(reason, std::move(error), nullptr);
  }));
}

}  // namespace ne::detail
