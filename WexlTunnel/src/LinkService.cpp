#include "WexlTunnel/LinkService.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <stdexcept>

#include "Shared/TunnelLink.h"
#include "WexlTunnel/PacketTunnelProvider.h"

namespace wexl {

namespace {

// The TUN driver's character device, /dev/net/tun.
constexpr unsigned kTunMajor = 10;
constexpr unsigned kTunMinor = 200;
// The highest descriptor the scan looks at.
constexpr int kLastScannedDescriptor = 1024;

constexpr const char* kNotRunning = "The tunnel is not running.";

}  // namespace

// One accepted connection: its number, whether it has ended, and the service it talks to.
class LinkService::Link : public xpc::ExportedObject {
 public:
  Link(std::int64_t link, bool ended, std::shared_ptr<LinkService> service)
      : link_(link), service_(std::move(service)), ended_(ended) {}
  Link() = delete;

  void invoke(const std::string& selector, std::vector<xpc::Value> arguments, xpc::Reply reply) override {
    if (selector == TunnelLink::claim) {
      const bool granted = claim(*arguments.at(0).asUUID());
      reply({xpc::Value(granted)});
    } else if (selector == TunnelLink::descriptor) {
      std::optional<xpc::FileHandle> handle = service_->descriptor(link_);
      reply({handle ? xpc::Value(std::move(*handle)) : xpc::Value()});
    } else if (selector == TunnelLink::apply) {
      service_->apply(*arguments.at(0).asBytes(), link_, std::move(reply));
    }
  }

  // The connection ended (invalidated or interrupted).
  void closed() EXCLUDES(service_->lock_) {
    std::shared_ptr<PacketTunnelProvider> provider;
    {
      fnd::MutexLock guard(service_->lock_);
      ended_ = true;
      provider = service_->releaseLocked(link_);
    }
    // The provider stays set until the system has stopped it: claims wait for that.
    if (provider) provider->cancelTunnelWithError(std::nullopt);
  }

 private:
  bool claim(const fnd::UUID& token) EXCLUDES(service_->lock_) {
    fnd::MutexLock guard(service_->lock_);
    if (ended_) return false;
    return service_->claimLocked(link_, token);
  }

  const std::int64_t link_;
  const std::shared_ptr<LinkService> service_;
  bool ended_ GUARDED_BY(service_->lock_);
};

std::shared_ptr<LinkService> LinkService::shared() {
  static const std::shared_ptr<LinkService> service =
      make(std::string(TunnelLink::serviceName), std::string(TunnelLink::appRequirement));
  return service;
}

std::shared_ptr<LinkService> LinkService::make(std::string serviceName, std::string requirement) {
  return std::shared_ptr<LinkService>(new LinkService(std::move(serviceName), std::move(requirement)));
}

LinkService::LinkService(std::string serviceName, std::string requirement)
    : requirement_(std::move(requirement)), listener_(std::make_unique<xpc::Listener>(std::move(serviceName))) {}

LinkService::~LinkService() {
  listener_->invalidate();
}

bool LinkService::shouldAcceptNewConnection(xpc::Listener&, const std::shared_ptr<xpc::Connection>& connection) {
  std::int64_t number = 0;
  {
    fnd::MutexLock guard(lock_);
    number = ++links_;
  }
  // Only the Wexl app: no message of another peer is ever dispatched.
  connection->setPeerRequirement(requirement_);
  connection->setExportedInterface(TunnelLink::protocol());
  auto link = std::make_shared<Link>(number, false, shared_from_this());
  connection->setExportedObject(link);
  // The handlers go with the connection once it has ended, and the link with them.
  connection->setInvalidationHandler([link] { link->closed(); });
  connection->setInterruptionHandler([link] { link->closed(); });
  connection->resume();
  return true;
}

bool LinkService::claimLocked(std::int64_t link, const fnd::UUID& token) {
  if (!provider_.expired()) return false;  // a tunnel is running, or draining
  if (holder_.owner) return false;         // claimed already, by this link or another
  holder_.owner = link;
  holder_.pending = token;
  return true;
}

std::optional<xpc::FileHandle> LinkService::descriptor(std::int64_t link) {
  fnd::MutexLock guard(lock_);
  if (!holder_.owns(link) || provider_.expired()) return std::nullopt;
  // The transport passes a copy of the descriptor; ours stays open.
  return utun();
}

void LinkService::apply(std::vector<std::uint8_t> data, std::int64_t link, xpc::Reply reply) {
  std::shared_ptr<PacketTunnelProvider> provider;
  {
    fnd::MutexLock guard(lock_);
    if (holder_.owns(link)) provider = provider_.lock();
  }
  if (!provider) {
    reply({xpc::Value(kNotRunning)});
    return;
  }
  provider->apply(std::move(data), std::move(reply));
}

std::shared_ptr<PacketTunnelProvider> LinkService::releaseLocked(std::int64_t link) {
  if (!holder_.owner || *holder_.owner != link) return nullptr;
  holder_ = TunnelHolder{};
  return provider_.lock();
}

bool LinkService::began(const fnd::UUID& token, const std::shared_ptr<PacketTunnelProvider>& provider,
                        const std::function<void()>& handOver) {
  fnd::MutexLock guard(lock_);
  if (!holder_.began(token)) return false;
  provider_ = provider;
  providerIdentity_ = provider.get();
  handOver();
  return true;
}

void LinkService::providerEnded(const PacketTunnelProvider* provider) {
  fnd::MutexLock guard(lock_);
  endedLocked(provider);
}

void LinkService::endedLocked(const PacketTunnelProvider* provider) {
  if (provider == nullptr || providerIdentity_ != provider) return;
  provider_.reset();
  providerIdentity_ = nullptr;
  holder_ = TunnelHolder{};
}

std::optional<xpc::FileHandle> LinkService::utun() {
  for (int fd = 0; fd <= kLastScannedDescriptor; ++fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) continue;
    if (::major(info.st_rdev) != kTunMajor || ::minor(info.st_rdev) != kTunMinor) continue;
    // Asks the driver: only a descriptor attached to a TUN interface answers with its flags.
    struct ifreq request {};
    if (::ioctl(fd, TUNGETIFF, &request) != 0) continue;
    if ((request.ifr_flags & IFF_TUN) != 0) return xpc::FileHandle::borrowing(fd);
  }
  return std::nullopt;
}

}  // namespace wexl
