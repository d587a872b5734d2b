// A tunnel driver of the test's own, so that tunnels start and stop without privileges: it makes devices
// out of eventfds, named "utun0", "utun1", ... in the order it makes them, applies nothing, and writes
// down what it was asked ("create utun0", "apply utun0 192.0.2.1" or "apply utun0 none", "remove
// utun0"). A test can make creating or applying fail and choose what becomes of DNS settings.
// Needs the NetworkExtension layer (the NETestSupport target).
//
// Thread safety: the tunnel queues call it from their threads while the test reads its events and
// flips its switches; all of it may be used from any thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <Foundation/Mutex.h>

#include "NetworkExtension/TunnelDriver.h"

namespace wexl::testing {

class RecordingDriver final : public ne::TunnelDriver {
 public:
  // createDevice throws std::system_error (EPERM, "open /dev/net/tun") while set.
  std::atomic<bool> failCreate = false;
  // apply throws std::system_error (EEXIST, "add route 10.0.0.0/8") while set, after noting the call.
  std::atomic<bool> failApply = false;
  // Only the next apply throws the same way, after noting the call; cleared by it.
  std::atomic<bool> failNextApply = false;
  // What apply reports for settings with DNS in them; settings without DNS give `none`.
  std::atomic<ne::DNSState> dnsResult = ne::DNSState::recorded;

  ne::TunnelDevice createDevice() override;
  ne::DNSState apply(const ne::TunnelDevice& device,
                     const std::optional<ne::PacketTunnelNetworkSettings>& settings) override;
  void removeDevice(const ne::TunnelDevice& device) noexcept override;

  // What it was asked, in order.
  std::vector<std::string> events() const;
  // For each apply in order, whether its device said it was configured before (`TunnelDevice::configured`).
  std::vector<bool> configuredAtApply() const;

 private:
  void note(std::string event);

  mutable fnd::Mutex mutex_;
  std::vector<std::string> events_ GUARDED_BY(mutex_);
  std::vector<bool> configuredAtApply_ GUARDED_BY(mutex_);
  unsigned made_ GUARDED_BY(mutex_) = 0;
};

}  // namespace wexl::testing
