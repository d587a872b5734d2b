// The system's side of one packet tunnel: it makes the provider, creates its device, starts and stops
// it, applies its settings and keeps its status.
//
// `start` makes a provider with the factory, creates a tunnel device through the driver, then calls the
// provider's `startTunnel`. A start that fails (no device, no provider, the provider's error) removes
// the device and leaves the tunnel disconnected with that error. `stop` (the app's) and
// `cancelTunnelWithError` (the provider's) call the provider's `stopTunnel` and, once it completes,
// remove the device and let the provider go. A provider that does not complete its stop within the
// stop timeout is let go all the same. Only one tunnel runs at a time.
//
// All of this happens on the tunnel's own serial queue (one job at a time, on the shared executor);
// completions run there too, never inside the caller's stack. Thread safety: every operation may be called from any thread. The destructor
// stops a running tunnel (waiting up to the stop timeout) and must not run on the tunnel's queue, that
// is, not inside one of its completions.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/EnumNames.h"
#include "Foundation/Error.h"
#include "NetworkExtension/NEPacketTunnelProvider.h"
#include "NetworkExtension/NetworkSettings.h"
#include "NetworkExtension/TunnelDriver.h"

namespace ne {

namespace detail {
class TunnelCore;
}

// The phases of a tunnel, with the platform's raw values.
enum class VPNStatus : long {
  invalid = 0,
  disconnected = 1,
  connecting = 2,
  connected = 3,
  reasserting = 4,
  disconnecting = 5,
};
constexpr fnd::EnumNames<VPNStatus, 6> enumNames(VPNStatus) {
  return {{VPNStatus::invalid, "invalid"},         {VPNStatus::disconnected, "disconnected"},
          {VPNStatus::connecting, "connecting"},   {VPNStatus::connected, "connected"},
          {VPNStatus::reasserting, "reasserting"}, {VPNStatus::disconnecting, "disconnecting"}};
}
static_assert(fnd::enumNamesCover(VPNStatus::invalid, VPNStatus::disconnecting));

// The state of the system's tunnel: its phase, its device, the settings it runs with and how it last
// ended. The session service sends it as its status (see NEProvider.h).
struct TunnelState {
  VPNStatus status = VPNStatus::disconnected;
  std::optional<std::string> interfaceName = {};  // while a device exists
  // The settings last applied to the running tunnel (none before the first apply or once cleared).
  std::optional<PacketTunnelNetworkSettings> settings = {};
  DNSState dns = DNSState::none;  // what became of `settings`' DNS part
  // Why the tunnel last stopped or failed to start: a start error, the provider's cancel error, a
  // stop timeout; none after a clean stop.
  std::optional<fnd::Error> lastDisconnectError = {};
  friend bool operator==(const TunnelState&, const TunnelState&) = default;
};

class TunnelHost {
 public:
  using ProviderFactory = std::function<std::shared_ptr<NEPacketTunnelProvider>()>;

  explicit TunnelHost(ProviderFactory makeProvider, std::shared_ptr<TunnelDriver> driver = TunnelDriver::system(),
                      std::chrono::milliseconds stopTimeout = std::chrono::seconds(20));
  ~TunnelHost();
  TunnelHost(const TunnelHost&) = delete;
  TunnelHost& operator=(const TunnelHost&) = delete;

  // Starts a tunnel with `options`. `completion` gets none once the provider says it runs, otherwise the
  // error: the provider's own, `connectionFailed` when the device cannot be made or a tunnel is already
  // running or starting, `configurationInvalid` when the factory gives no provider.
  void start(NEPacketTunnelProvider::Options options, std::function<void(std::optional<fnd::Error>)> completion);
  // Stops the running (or starting) tunnel; `completion` runs once it is stopped and its device removed,
  // at once when nothing runs.
  void stop(std::function<void()> completion);
  TunnelState status() const;

  // The running provider, for the extension's own use; none when nothing runs.
  std::shared_ptr<NEPacketTunnelProvider> provider() const;

 private:
  std::shared_ptr<detail::TunnelCore> core_;
};

}  // namespace ne
