// The system calls that readers of shared files make, behind one seam.
//
// `SystemCalls::real()` calls the kernel. Each operation behaves exactly like the POSIX call it is named
// after: it returns what the call returns and leaves the error in `errno`. Tests derive from
// `SystemCallsWrapper` to change one call (a read that comes up short, a clock that jumps) and forward the
// rest. Thread safety: `real()` is stateless and may be used from any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace fnd {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  // The implementation that calls the kernel.
  static SystemCalls& real();

  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual int close(int fd) = 0;
  virtual int fstat(int fd, struct stat* status) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual int flock(int fd, int operation) = 0;
  virtual int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) = 0;
  virtual int usleep(useconds_t microseconds) = 0;
  // Seconds on the monotonic clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME).
  virtual double bootTime() = 0;
};

// Forwards every call to another implementation; override the calls a test needs to steer.
class SystemCallsWrapper : public SystemCalls {
 public:
  explicit SystemCallsWrapper(SystemCalls& target = SystemCalls::real()) : target_(target) {}

  int open(const char* path, int flags, mode_t mode) override { return target_.open(path, flags, mode); }
  int close(int fd) override { return target_.close(fd); }
  int fstat(int fd, struct stat* status) override { return target_.fstat(fd, status); }
  ssize_t read(int fd, void* buffer, std::size_t size) override { return target_.read(fd, buffer, size); }
  int flock(int fd, int operation) override { return target_.flock(fd, operation); }
  int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) override {
    return target_.fsetxattr(fd, name, value, size, flags);
  }
  int usleep(useconds_t microseconds) override { return target_.usleep(microseconds); }
  double bootTime() override { return target_.bootTime(); }

 protected:
  SystemCalls& target_;
};

}  // namespace fnd
