#include "NetworkExtension/TunnelHost.h"

#include <utility>

#include "TunnelCore.h"

namespace ne {

TunnelHost::TunnelHost(ProviderFactory makeProvider, std::shared_ptr<TunnelDriver> driver,
                       std::chrono::milliseconds stopTimeout)
    : core_(std::make_shared<detail::TunnelCore>(std::move(makeProvider), std::move(driver), stopTimeout)) {}

TunnelHost::~TunnelHost() {
  core_->shutdown();
}

void TunnelHost::start(NEPacketTunnelProvider::Options options,
                       std::function<void(std::optional<fnd::Error>)> completion) {
  core_->start(std::move(options), std::move(completion));
}

void TunnelHost::stop(std::function<void()> completion) {
  core_->stop(std::move(completion));
}

TunnelState TunnelHost::status() const {
  return core_->status();
}

std::shared_ptr<NEPacketTunnelProvider> TunnelHost::provider() const {
  return core_->provider();
}

}  // namespace ne
