// The state machine behind a TunnelHost, shared with the providers it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Foundation/Mutex.h"
#include "Foundation/SerialQueue.h"
#include "NetworkExtension/TunnelHost.h"

namespace ne::detail {

// Phases: idle → starting → running → stopping → idle; starting → idle when the start fails, starting →
// stopping when the tunnel is stopped or cancelled before its start completed. Every transition runs on
// `queue_`. Fields marked "queue" are used only there. The fields guarded by `mutex_` are written only
// there too, and read under the lock: by the queue and by other threads through `status()` and
// `provider()`. The lock is held only to copy them, never while calling out.
class TunnelCore : public std::enable_shared_from_this<TunnelCore> {
 public:
  using Completion = std::function<void(std::optional<fnd::Error>)>;

  TunnelCore(TunnelHost::ProviderFactory makeProvider, std::shared_ptr<TunnelDriver> driver,
             std::chrono::milliseconds stopTimeout);

  void start(NEPacketTunnelProvider::Options options, Completion completion);
  void stop(std::function<void()> completion);
  TunnelState status() const EXCLUDES(mutex_);
  std::shared_ptr<NEPacketTunnelProvider> provider() const EXCLUDES(mutex_);
  // Stops what runs and ends the queue; called once, by the host, off the queue.
  void shutdown();

  // What a provider of run `generation` asks for.
  void applySettings(std::uint64_t generation, std::optional<PacketTunnelNetworkSettings> settings,
                     Completion completion);
  void cancel(std::uint64_t generation, std::optional<fnd::Error> error);

  // Runs `job` later: on the queue, or (once the queue has closed) on the shared executor.
  void later(std::function<void()> job);

 private:
  enum class Phase { idle, starting, running, stopping };

  Phase phase() const EXCLUDES(mutex_);

  void runStart(NEPacketTunnelProvider::Options options, Completion completion);
  void startFinished(std::uint64_t generation, std::optional<fnd::Error> error);
  void beginStop(StopReason reason, std::optional<fnd::Error> error, std::function<void()> completion);
  void stopFinished(std::uint64_t generation);
  // Removes the device, lets the provider go and records the tunnel as disconnected with `error`.
  void tearDown(std::optional<fnd::Error> error);
  void applyNow(std::uint64_t generation, const std::optional<PacketTunnelNetworkSettings>& settings,
                const Completion& completion);

  const TunnelHost::ProviderFactory makeProvider_;
  const std::shared_ptr<TunnelDriver> driver_;
  const std::chrono::milliseconds stopTimeout_;

  mutable fnd::Mutex mutex_;
  Phase phase_ GUARDED_BY(mutex_) = Phase::idle;
  std::shared_ptr<NEPacketTunnelProvider> provider_ GUARDED_BY(mutex_);
  TunnelState status_ GUARDED_BY(mutex_);
  std::uint64_t generation_ = 1;                     // queue; one per run
  std::shared_ptr<TunnelDevice> device_;             // queue
  Completion pendingStart_;                          // queue
  std::vector<std::function<void()>> pendingStops_;  // queue
  std::optional<fnd::Error> stopError_;              // queue

  // Its jobs refer to this core: `shutdown` closes it, waiting for them, before the core can go.
  fnd::SerialQueue queue_{fnd::TaskPriority::medium};
};

}  // namespace ne::detail
