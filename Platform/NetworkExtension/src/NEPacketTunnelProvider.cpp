#include "NetworkExtension/NEPacketTunnelProvider.h"

#include <utility>

#include "Foundation/Executor.h"
#include "ProviderAttachment.h"
#include "TunnelCore.h"

namespace ne {

NEPacketTunnelProvider::NEPacketTunnelProvider() : attachment_(std::make_unique<Attachment>()) {}

NEPacketTunnelProvider::~NEPacketTunnelProvider() = default;

void NEPacketTunnelProvider::setTunnelNetworkSettings(std::optional<PacketTunnelNetworkSettings> settings,
                                                      std::function<void(std::optional<fnd::Error>)> completion) {
  std::shared_ptr<detail::TunnelCore> core;
  std::uint64_t generation = 0;
  {
    fnd::MutexLock lock(attachment_->mutex);
    core = attachment_->core.lock();
    generation = attachment_->generation;
  }
  if (core) {
    core->applySettings(generation, std::move(settings), std::move(completion));
    return;
  }
  // Not under a system (or the system has gone): answer later all the same, never in this stack.
  fnd::Executor::shared().enqueue(fnd::TaskPriority::utility, fnd::Job([completion = std::move(completion)] {
                                    completion(vpnError(VPNErrorCode::connectionFailed, "The tunnel is not running."));
                                  }));
}

void NEPacketTunnelProvider::cancelTunnelWithError(std::optional<fnd::Error> error) {
  std::shared_ptr<detail::TunnelCore> core;
  std::uint64_t generation = 0;
  {
    fnd::MutexLock lock(attachment_->mutex);
    core = attachment_->core.lock();
    generation = attachment_->generation;
  }
  if (core) core->cancel(generation, std::move(error));
}

const TunnelDevice* NEPacketTunnelProvider::device() const {
  fnd::MutexLock lock(attachment_->mutex);
  return attachment_->device.get();
}

}  // namespace ne
