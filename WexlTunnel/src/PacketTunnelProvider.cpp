/*
 * Carries one tunnel through its life together with the link service. A start is decoded and
 * offered to the service, which accepts it by its token and calls back to hand over the settings.
 * Later settings come in through apply(). A stop, or a refusal of the first settings, is reported
 * to the service, which then lets the tunnel be claimed again.
 */
#include "WexlTunnel/PacketTunnelProvider.h"

#include <NetworkExtension/SettingsArchive.h>
#include <NetworkExtension/VPNError.h>

#include "Shared/TunnelLink.h"

namespace wexl {

namespace {

constexpr const char* kUnreadable = "The settings could not be read.";

const xpc::Value* option(const ne::NEPacketTunnelProvider::Options& options, std::string_view key) {
  const auto found = options.find(key);
  return found == options.end() ? nullptr : &found->second;
}

}  // namespace

PacketTunnelProvider::PacketTunnelProvider(std::shared_ptr<LinkService> service)
    : log_("co.vek.wexl", "tunnel"), service_(std::move(service)) {}

void PacketTunnelProvider::startTunnel(const Options& options, StartCompletion completion) {
  std::optional<ne::PacketTunnelNetworkSettings> settings;
  if (const xpc::Value* data = option(options, TunnelLink::settingsOption); data && data->asBytes()) {
    settings = ne::unarchive(*data->asBytes());
  }
  std::optional<fnd::UUID> token;
  if (const xpc::Value* owner = option(options, TunnelLink::ownerOption); owner && owner->asString()) {
    token = fnd::UUID::fromString(*owner->asString());
  }
  const std::shared_ptr<PacketTunnelProvider> self = shared_from_this();
  // Both values are checked before began(), so a start that lacks either leaves the pending token
  // unused. began() runs the outer lambda before it returns, so that one can capture by reference;
  // the inner one may outlive this call and copies what it needs.
  const bool accepted = settings && token && service_->began(*token, self, [&] {
    setTunnelNetworkSettings(*settings, [self, completion](std::optional<fnd::Error> error) {
      // Settings the system refuses at the start end the tunnel before it ran.
      if (error) self->service_->providerEnded(self.get());
      completion(std::move(error));
    });
  });
  // An accepted start completes from the settings callback; completing it here too would answer
  // twice.
  if (!accepted) completion(ne::vpnError(ne::VPNErrorCode::configurationInvalid));
}

void PacketTunnelProvider::stopTunnel(ne::StopReason, std::function<void()> completion) {
  service_->providerEnded(this);
  completion();
}

void PacketTunnelProvider::apply(std::vector<std::uint8_t> data, xpc::Reply reply) {
  const std::optional<ne::PacketTunnelNetworkSettings> settings = ne::unarchive(data);
  if (!settings) {
    reply({xpc::Value(kUnreadable)});
    return;
  }
  auto answer = std::make_shared<xpc::Reply>(std::move(reply));
  // Unlike at the start, a refusal here leaves the provider registered and the holder in place.
  // Capturing self keeps the provider alive for the callback, as the service holds it weakly.
  setTunnelNetworkSettings(*settings, [self = shared_from_this(), answer](std::optional<fnd::Error> error) {
    if (!error) {
      (*answer)({xpc::Value()});
      return;
    }
    self->log_.error("settings refused: %{public}s", error->localizedDescription.c_str());
    (*answer)({xpc::Value(error->localizedDescription)});
  });
}

}  // namespace wexl
