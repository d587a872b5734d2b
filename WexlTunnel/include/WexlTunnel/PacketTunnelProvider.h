// The tunnel extension's packet tunnel provider. The system starts it with the start token of a claim
// and the first settings; it applies settings the owner sends later; the system stops it. It routes
// nothing itself: the app reads and writes the packets through the tunnel's descriptor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <NetworkExtension/NEPacketTunnelProvider.h>
#include <OSLog/Logger.h>
#include <XPC/Connection.h>

#include "WexlTunnel/LinkService.h"

namespace wexl {

class PacketTunnelProvider : public ne::NEPacketTunnelProvider,
                             public std::enable_shared_from_this<PacketTunnelProvider> {
 public:
  explicit PacketTunnelProvider(std::shared_ptr<LinkService> service = LinkService::shared());

  // Needs "settings" (an archive of the settings) and "owner" (the pending claim's token as text); any
  // other start fails with `configurationInvalid` and changes nothing.
  void startTunnel(const Options& options, StartCompletion completion) override;
  void stopTunnel(ne::StopReason reason, std::function<void()> completion) override;
  // Applies archived settings; the reply is none on success, otherwise why not.
  void apply(std::vector<std::uint8_t> data, xpc::Reply reply);

 private:
  oslog::Logger log_;
  std::shared_ptr<LinkService> service_;
};

}  // namespace wexl
