#include "DeviceSlot.h"

#include <fcntl.h>
#include <unistd.h>

#include "Foundation/Error.h"

namespace ne::detail {

DeviceSlot& DeviceSlot::shared() {
  // Never destroyed: a device's descriptor may be closed through it while the process exits.
  static DeviceSlot* const slot = new DeviceSlot;
  return *slot;
}

void DeviceSlot::reserve() {
  fnd::MutexLock lock(mutex_);
  if (slot_ >= 0) return;
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) fnd::throwErrno("open /dev/null");
  slot_ = fd;
}

fnd::FileDescriptor DeviceSlot::adopt(fnd::FileDescriptor device) {
  fnd::MutexLock lock(mutex_);
  if (slot_ < 0 || taken_ || device.get() < slot_) return device;
  // Atomic: the slot's /dev/null goes and the device comes in one step, so the number is never free.
  if (::dup3(device.get(), slot_, O_CLOEXEC) != slot_) return device;
  taken_ = true;
  device.close();
  return fnd::FileDescriptor(slot_, *this);
}

int DeviceSlot::close(int fd) {
  {
    fnd::MutexLock lock(mutex_);
    if (fd == slot_ && taken_) {
      taken_ = false;
      const int blank = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (blank >= 0) {
        const int kept = ::dup3(blank, fd, O_CLOEXEC);
        ::close(blank);
        if (kept == fd) return 0;
      }
      slot_ = -1;  // without /dev/null the number goes with the device
    }
  }
  return target_.close(fd);
}

}  // namespace ne::detail
