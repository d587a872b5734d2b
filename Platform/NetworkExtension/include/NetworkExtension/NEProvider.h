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

#include "NetworkExtension/NEPacketTunnelProvider.h"
#include "NetworkExtension/TunnelDriver.h"
#include "XPC/Interface.h"

namespace ne {

// The session interface described above.
xpc::Interface tunnelSessionInterface();

// Registers how the extension makes its provider; a later registration replaces an earlier one. Each
// tunnel start calls it once; it may give none (the start then fails with `configurationInvalid`).
void registerProvider(std::function<std::shared_ptr<NEPacketTunnelProvider>()> makeProvider);

// What an extension declares of itself (as a bundle's property list does): the service its session is
// published under and the code-signing requirement of who may use it.
struct SystemExtensionConfiguration {
  std::string serviceName = {};
  std::string clientRequirement = {};
  std::shared_ptr<TunnelDriver> driver = TunnelDriver::system();
  std::chrono::milliseconds stopTimeout = std::chrono::seconds(20);
};

// Declares the extension's configuration for `NEProvider::startSystemExtensionMode()`; a later
// declaration replaces an earlier one.
void declareSystemExtension(SystemExtensionConfiguration configuration);

class NEProvider {
 public:
  // Publishes the session service and returns; the service runs on its own threads. A second call
  // while it runs does nothing. Throws std::invalid_argument for a client requirement or service name
  // the XPC layer refuses, and what `xpc::Listener` throws when the service cannot be published.
  // The first form uses what `declareSystemExtension` declared; it throws std::logic_error when nothing
  // was declared.
  static void startSystemExtensionMode();
  static void startSystemExtensionMode(SystemExtensionConfiguration configuration);
  // Stops accepting sessions, stops a running tunnel (waiting for it) and forgets the service, so that
  // it can be started again. Must not be called from a provider's completion.
  static void stopSystemExtensionMode();

  NEProvider() = delete;
};

}  // namespace ne
