// The descriptor number the kernel driver keeps for its tunnel devices.
//
// Reserved early (holding /dev/null), while the process's low numbers are still free, the slot takes a
// new device's descriptor with dup3, so the device has a low number however many descriptors the process
// has opened since. The device's descriptor is closed through this seam, which puts /dev/null back in
// the slot instead of freeing the number. One device at a time has the slot; others keep the number
// they were opened with. Thread safe; the one instance lives as long as the process.
#pragma once

#include "Foundation/FileDescriptor.h"
#include "Foundation/Mutex.h"
#include "Foundation/SystemCalls.h"

namespace ne::detail {

class DeviceSlot final : public fnd::SystemCallsWrapper {
 public:
  static DeviceSlot& shared();

  // Takes the lowest free number as the slot, unless one is held. Throws std::system_error when
  // /dev/null cannot be opened.
  void reserve() EXCLUDES(mutex_);
  // The device's descriptor moved into the slot (its first number closed) when the slot is free and
  // lower; otherwise `device` as it is.
  fnd::FileDescriptor adopt(fnd::FileDescriptor device) EXCLUDES(mutex_);
  // Closes `fd`; the slot's device descriptor is replaced with /dev/null instead, keeping the number.
  int close(int fd) override EXCLUDES(mutex_);

 private:
  DeviceSlot() = default;

  fnd::Mutex mutex_;
  int slot_ GUARDED_BY(mutex_) = -1;       // none until reserved, or once lost
  bool taken_ GUARDED_BY(mutex_) = false;  // a device's descriptor is in it
};

}  // namespace ne::detail
