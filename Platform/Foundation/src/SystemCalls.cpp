#include "Foundation/SystemCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>

#include "Foundation/BootClock.h"

namespace fnd {

namespace {

class RealSystemCalls final : public SystemCalls {
 public:
  int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  int close(int fd) override { return ::close(fd); }
  int fstat(int fd, struct stat* status) override { return ::fstat(fd, status); }
  ssize_t read(int fd, void* buffer, std::size_t size) override { return ::read(fd, buffer, size); }
  int flock(int fd, int operation) override { return ::flock(fd, operation); }
  int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) override {
    return ::fsetxattr(fd, name, value, size, flags);
  }
  int usleep(useconds_t microseconds) override { return ::usleep(microseconds); }
  double bootTime() override { return std::chrono::duration<double>(BootClock::now().time_since_epoch()).count(); }
};

}  // namespace

SystemCalls& SystemCalls::real() {
  static RealSystemCalls calls;
  return calls;
}

}  // namespace fnd
