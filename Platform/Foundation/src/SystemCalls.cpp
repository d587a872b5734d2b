#include "Foundation/SystemCalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/xattr.h>

#include "Foundation/BootClock.h"

namespace fnd {

namespace {

class RealSystemCalls final : public SystemCalls {
 public:
  int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  int openat(int directory, const char* path, int flags, mode_t mode) override {
    return ::openat(directory, path, flags, mode);
  }
  int close(int fd) override { return ::close(fd); }
  int fstat(int fd, struct stat* status) override { return ::fstat(fd, status); }
  int fstatat(int directory, const char* path, struct stat* status, int flags) override {
    return ::fstatat(directory, path, status, flags);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override { return ::read(fd, buffer, size); }
  ssize_t write(int fd, const void* bytes, std::size_t size) override { return ::write(fd, bytes, size); }
  int fsync(int fd) override { return ::fsync(fd); }
  int flock(int fd, int operation) override { return ::flock(fd, operation); }
  int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) override {
    return ::fsetxattr(fd, name, value, size, flags);
  }
  int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) override {
    return ::linkat(fromDirectory, from, toDirectory, to, flags);
  }
  int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) override {
    return ::renameat(fromDirectory, from, toDirectory, to);
  }
  int unlinkat(int directory, const char* path, int flags) override { return ::unlinkat(directory, path, flags); }
  DIR* fdopendir(int fd) override { return ::fdopendir(fd); }
  struct dirent* readdir(DIR* directory) override {
    return ::readdir(directory);
  }
  int closedir(DIR* directory) override { return ::closedir(directory); }
  int usleep(useconds_t microseconds) override { return ::usleep(microseconds); }
  double bootTime() override { return std::chrono::duration<double>(BootClock::now().time_since_epoch()).count(); }
};

}  // namespace

SystemCalls& SystemCalls::real() {
  static RealSystemCalls calls;
  return calls;
}

}  // namespace fnd
