/*
 * Stands in for a real tunnel driver with eventfds and a log of calls. Each operation holds the
 * mutex only while it touches the shared counters and lists, and `note` takes it by itself, so no
 * caller may hold it when noting an event.
 */
#include "support/RecordingDriver.h"

#include <errno.h>
#include <sys/eventfd.h>

#include <system_error>

#include <Foundation/Mutex.h>

namespace wexl::testing {

ne::TunnelDevice RecordingDriver::createDevice() {
  // A refused creation leaves no event and uses up no number, so the next device that succeeds
  // gets the name this one would have had.
  if (failCreate) throw std::system_error(EPERM, std::generic_category(), "open /dev/net/tun");
  unsigned number = 0;
  {
    fnd::MutexLock lock(mutex_);
    number = made_++;
  }
  const std::string name = "utun" + std::to_string(number);
  note("create " + name);
  return ne::TunnelDevice{.name = name,
                          .ifindex = 40 + number,
                          .descriptor = fnd::FileDescriptor(::eventfd(0, EFD_CLOEXEC))};
}

ne::DNSState RecordingDriver::apply(const ne::TunnelDevice& device,
                                    const std::optional<ne::PacketTunnelNetworkSettings>& settings) {
  {
    fnd::MutexLock lock(mutex_);
    configuredAtApply_.push_back(device.configured);
  }
  note("apply " + device.name + " " + (settings ? settings->tunnelRemoteAddress : "none"));
  // While `failApply` is set, the short circuit leaves `failNextApply` untouched, so the single
  // failure is still pending afterwards.
  if (failApply || failNextApply.exchange(false)) throw std::system_error(EEXIST, std::generic_category(), "add route 10.0.0.0/8");
  return settings && settings->dnsSettings ? dnsResult.load() : ne::DNSState::none;
}

void RecordingDriver::removeDevice(const ne::TunnelDevice& device) noexcept {
  note("remove " + device.name);
}

std::vector<std::string> RecordingDriver::events() const {
  fnd::MutexLock lock(mutex_);
  return events_;
}

std::vector<bool> RecordingDriver::configuredAtApply() const {
  fnd::MutexLock lock(mutex_);
  return configuredAtApply_;
}

void RecordingDriver::note(std::string event) {
  fnd::MutexLock lock(mutex_);
  events_.push_back(std::move(event));
}

}  // namespace wexl::testing
