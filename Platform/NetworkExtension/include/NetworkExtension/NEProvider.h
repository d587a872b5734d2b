// The system extension's side: the provider class it registers, and the session service through which
// the app starts and stops the tunnel and reads its status.
//
// `startSystemExtensionMode` publishes the session service (an XPC listener) over a `TunnelHost` that
// makes providers with the registered factory. Every connection must meet the client requirement
// before any of its messages is dispatched. The tunnel does not depend on the connection that started
// it: it runs until a stop (from any client), the provider's cancel, or `stopSystemExtensionMode`.
//
// The session interface, for clients other than `TunnelSession`:
//   "startTunnelWithOptions:reply:"  (dictionary)  → (optional dictionary: the error, none on success)
//   "stopTunnelWithReply:"           ()            → ()
//   "statusWithReply:"               ()            → (dictionary: the status)
// An error is {"domain": string, "code": integer, "localizedDescription": string}. The status is
// {"status": integer (the raw value of VPNStatus), "dns": string ("none", "applied", "recorded"),
// "interfaceName": string, "settings": bytes (an archive, see SettingsArchive.h), "lastDisconnectError":
// an error}, the last three only when there is a value.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "NetworkExtension/PacketTunnelProvider.h"
#include "NetworkExtension/TunnelDriver.h"
#include "XPC/Interface.h"

namespace ne {

// The service this system's tunnel extension publishes its session under, and who may use it: the
// app, by its code signature.
inline constexpr const char* kTunnelSessionServiceName = "co.vek.wexl.PacketTunnel.session";
inline constexpr const char* kTunnelSessionClientRequirement =
    "anchor apple generic and certificate leaf[subject.OU] = \"Q4T7M1XRBD\" and identifier \"co.vek.wexl\"";

// The session interface described above.
xpc::Interface tunnelSessionInterface();

// Registers how the extension makes its provider; a later registration replaces an earlier one. Each
// tunnel start calls it once; it may give none (the start then fails with `configurationInvalid`).
void registerProvider(std::function<std::shared_ptr<PacketTunnelProvider>()> makeProvider);

struct SystemExtensionConfiguration {
  std::string serviceName = kTunnelSessionServiceName;
  std::string clientRequirement = kTunnelSessionClientRequirement;
  std::shared_ptr<TunnelDriver> driver = TunnelDriver::system();
  std::chrono::milliseconds stopTimeout = std::chrono::seconds(20);
};

class NEProvider {
 public:
  // Publishes the session service and returns; the service runs on its own threads. A second call
  // while it runs does nothing. Throws std::invalid_argument for a client requirement or service name
  // the XPC layer refuses, and what `xpc::Listener` throws when the service cannot be published.
  static void startSystemExtensionMode();
  static void startSystemExtensionMode(SystemExtensionConfiguration configuration);
  // Stops accepting sessions, stops a running tunnel (waiting for it) and forgets the service, so that
  // it can be started again. Must not be called from a provider's completion.
  static void stopSystemExtensionMode();

  NEProvider() = delete;
};

}  // namespace ne
