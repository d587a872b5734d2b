// The base class of a packet tunnel provider: the extension's object that the system starts and stops,
// and through which it configures its tunnel device.
//
// A subclass overrides `startTunnel` and `stopTunnel`. The system (a `TunnelHost`) makes the provider,
// creates its tunnel device, then calls `startTunnel`; the provider answers through the completion,
// usually after `setTunnelNetworkSettings`. The system calls `stopTunnel` when the app stops the tunnel
// or the provider cancels it, and removes the device once the stop's completion has run (or when the
// start failed). The system holds the provider through a `std::shared_ptr` while it runs.
//
// Thread safety: `startTunnel` and `stopTunnel` are called on the tunnel's queue, one at a time; their
// completions may be called from any thread, exactly once. The operations of the base class may be
// called from any thread. Their completions run later on the tunnel's queue, never inside the caller's
// stack; a completion must not block waiting for other work of the same tunnel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/FileDescriptor.h"
#include "NetworkExtension/NetworkSettings.h"
#include "XPC/Value.h"

namespace ne {

namespace detail {
class TunnelCore;
}

// Why the system stops a provider.
enum class StopReason : long {
  none = 0,
  userInitiated = 1,
  providerFailed = 2,
  noNetworkAvailable = 3,
  unrecoverableNetworkChange = 4,
  providerDisabled = 5,
  authenticationCanceled = 6,
  configurationFailed = 7,
  idleTimeout = 8,
  configurationDisabled = 9,
  configurationRemoved = 10,
  superceded = 11,
  userLogout = 12,
  userSwitch = 13,
  connectionFailed = 14,
  sleep = 15,
  appUpdate = 16,
  internalError = 17,
};

// The tunnel device the system made for a provider: a TUN interface without packet information, whose
// descriptor (close-on-exec, blocking) this process keeps open. Reading it gives one IP packet per
// read; writing one packet injects it.
struct TunnelDevice {
  std::string name = {};  // "utun0", "utun1", ...
  unsigned ifindex = 0;
  fnd::FileDescriptor descriptor{};
  // False until settings were first handed to the driver for this device (whether or not they took):
  // until then it has nothing of ours to clear. Set by the system, on the tunnel's queue.
  bool configured = false;
};

class NEPacketTunnelProvider {
 public:
  // The start options: what the app passed, exactly as it crossed the connection.
  using Options = xpc::Value::Dictionary;
  using StartCompletion = std::function<void(std::optional<fnd::Error>)>;

  NEPacketTunnelProvider();
  virtual ~NEPacketTunnelProvider();
  NEPacketTunnelProvider(const NEPacketTunnelProvider&) = delete;
  NEPacketTunnelProvider& operator=(const NEPacketTunnelProvider&) = delete;

  // Starts the tunnel; `completion` gets none when it runs, otherwise the reason it cannot. The device
  // exists already.
  virtual void startTunnel(const Options& options, StartCompletion completion) = 0;
  // Stops the tunnel; `completion` says it has stopped. The device still exists while this runs.
  virtual void stopTunnel(StopReason reason, std::function<void()> completion) = 0;

  // Applies `settings` to the tunnel device, replacing what earlier settings set up, or clears them with
  // none. `completion` gets none once the device has them, otherwise the error: `configurationInvalid`
  // for settings that do not validate, `connectionFailed` when the kernel refuses them or when this
  // provider is not running under the system. All or nothing: after a refusal the device has the
  // settings in force before again (addresses, routes, rules, MTU, DNS), and the error names the refused
  // step (and a restore that failed too). Applies happen in the order they were asked for.
  void setTunnelNetworkSettings(std::optional<PacketTunnelNetworkSettings> settings,
                                std::function<void(std::optional<fnd::Error>)> completion);

  // Asks the system to stop this provider: it calls `stopTunnel` (reason `providerFailed` with an
  // error, `none` without) and then removes the device. The error is reported as the tunnel's last
  // disconnect error. Harmless when the provider is not running.
  void cancelTunnelWithError(std::optional<fnd::Error> error);

  // The tunnel device, from just before `startTunnel` is called; none before. It stays readable for the
  // provider's life, though once the provider has stopped the interface is gone.
  const TunnelDevice* device() const;

 private:
  friend class detail::TunnelCore;
  struct Attachment;
  std::unique_ptr<Attachment> attachment_;
};

}  // namespace ne
