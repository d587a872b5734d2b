// The tunnel's link service: the one XPC service through which the Wexl app claims the tunnel with a
// start token, takes the tunnel's descriptor and applies settings. Exactly one connection may hold the
// tunnel; it holds it from its claim until it closes or the system stops the tunnel.
//
// Lock discipline: `lock_` guards `provider_`, `holder_`, `links_` and every link's `ended`. Each
// operation takes it once, decides, and releases it before it replies, cancels the tunnel or hands
// settings to the provider; nothing that may call back into the service runs while it is held (it is not
// recursive). The provider is held weakly: the service never keeps a provider alive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Foundation/Mutex.h>
#include <XPC/Connection.h>
#include <XPC/Listener.h>
#include <XPC/Value.h>

#include "WexlTunnel/TunnelHolder.h"

namespace wexl {

class PacketTunnelProvider;

class LinkService : public xpc::ListenerDelegate, public std::enable_shared_from_this<LinkService> {
 public:
  // The process's service, listening on the tunnel's service name; made on first use.
  static std::shared_ptr<LinkService> shared();
  // A service of its own on `serviceName`, accepting peers that meet `requirement` (tests use their own).
  static std::shared_ptr<LinkService> make(std::string serviceName, std::string requirement);

  ~LinkService() override;

  xpc::Listener& listener() { return *listener_; }
  // Counts the connection, requires the app's signature of it, and exports a new link to it.
  bool shouldAcceptNewConnection(xpc::Listener& listener, const std::shared_ptr<xpc::Connection>& connection) override
      EXCLUDES(lock_);

  // The tunnel's descriptor for link `link`, wrapped without taking it over; none unless that link
  // holds a running tunnel and the descriptor is found.
  std::optional<xpc::FileHandle> descriptor(std::int64_t link) EXCLUDES(lock_);
  // Hands archived settings from link `link` to the running provider; "The tunnel is not running."
  // unless that link holds it.
  void apply(std::vector<std::uint8_t> data, std::int64_t link, xpc::Reply reply) EXCLUDES(lock_);

  // The lowest descriptor from 0 to 1024 that the TUN driver says is an attached tunnel device, borrowed:
  // the provider that opened it owns it and keeps it open while its tunnel runs.
  static std::optional<xpc::FileHandle> utun();

  // For the provider. Each takes the lock itself.
  // A start with `token`: true when it is the pending claim's, and `provider` is then the running one;
  // the settings hand-over `handOver` runs inside the decision, under the lock.
  bool began(const fnd::UUID& token, const std::shared_ptr<PacketTunnelProvider>& provider,
             const std::function<void()>& handOver) EXCLUDES(lock_);
  // The provider has ended (stopped, or its first settings failed): forgets it and the holder, if it is
  // the running one.
  void providerEnded(const PacketTunnelProvider* provider) EXCLUDES(lock_);


 private:
  // Reads what the service holds, for its tests (LinkServiceProbe.h, beside the sources).
  friend struct LinkServiceProbe;

  class Link;

  LinkService(std::string serviceName, std::string requirement);
  // A claim with `token` by link `link`, which has not ended: true when it is granted.
  bool claimLocked(std::int64_t link, const fnd::UUID& token) REQUIRES(lock_);
  // Link `link` has ended: when it holds the tunnel, forgets the holder and gives the running provider.
  std::shared_ptr<PacketTunnelProvider> releaseLocked(std::int64_t link) REQUIRES(lock_);
  void endedLocked(const PacketTunnelProvider* provider) REQUIRES(lock_);

  std::string requirement_;
  mutable fnd::Mutex lock_;
  std::weak_ptr<PacketTunnelProvider> provider_ GUARDED_BY(lock_);
  const PacketTunnelProvider* providerIdentity_ GUARDED_BY(lock_) = nullptr;  // which provider `provider_` was
  TunnelHolder holder_ GUARDED_BY(lock_);
  std::int64_t links_ GUARDED_BY(lock_) = 0;
  std::unique_ptr<xpc::Listener> listener_;
};

}  // namespace wexl
