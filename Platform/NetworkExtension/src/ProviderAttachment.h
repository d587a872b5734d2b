// What ties a provider to the tunnel that runs it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "NetworkExtension/PacketTunnelProvider.h"

namespace ne {

struct PacketTunnelProvider::Attachment {
  mutable std::mutex mutex;
  std::weak_ptr<detail::TunnelCore> core;      // guarded by mutex
  std::uint64_t generation = 0;                // guarded by mutex; the run this provider belongs to
  std::shared_ptr<const TunnelDevice> device;  // guarded by mutex
};

}  // namespace ne
