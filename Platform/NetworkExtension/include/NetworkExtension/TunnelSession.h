// The app's side of the tunnel extension's session: start the tunnel with options, stop it, read its
// status.
//
// A session holds one XPC connection to the extension's session service, made on construction and
// closed with the session; it reconnects by itself when the extension restarts. Each operation answers
// through a future, exactly once. When the extension cannot be reached (not running, or it refused
// this process) `start` gives a `connectionFailed` error, `stop` completes, and `status` reports
// `VPNStatus::invalid` with the reason as its last disconnect error.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Executor.h"
#include "NetworkExtension/NEPacketTunnelProvider.h"
#include "NetworkExtension/NEProvider.h"
#include "NetworkExtension/TunnelHost.h"

namespace xpc {
class Connection;
}

namespace ne {

class TunnelSession {
 public:
  // Throws std::invalid_argument for a service name the XPC layer refuses.
  explicit TunnelSession(std::string serviceName);
  ~TunnelSession();
  TunnelSession(const TunnelSession&) = delete;
  TunnelSession& operator=(const TunnelSession&) = delete;

  // None once the provider runs; otherwise why not.
  fnd::Future<std::optional<fnd::Error>> start(NEPacketTunnelProvider::Options options);
  // Completes once the tunnel has stopped and its device is gone (at once when none runs).
  fnd::Future<void> stop();
  fnd::Future<TunnelState> status();

 private:
  std::shared_ptr<xpc::Connection> connection_;
};

}  // namespace ne
