// What ties a provider to the tunnel that runs it.
#pragma once

#include <cstdint>
#include <memory>

#include "Foundation/Mutex.h"
#include "NetworkExtension/NEPacketTunnelProvider.h"

namespace ne {

struct NEPacketTunnelProvider::Attachment {
  mutable fnd::Mutex mutex;
  std::weak_ptr<detail::TunnelCore> core GUARDED_BY(mutex);
  std::uint64_t generation GUARDED_BY(mutex) = 0;  // the run this provider belongs to
  std::shared_ptr<const TunnelDevice> device GUARDED_BY(mutex);
};

}  // namespace ne
