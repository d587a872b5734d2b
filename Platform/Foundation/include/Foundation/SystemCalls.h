// The system calls that readers and writers of shared files make, behind one seam.
//
// `SystemCalls::real()` calls the kernel. Each operation behaves exactly like the POSIX call it is named
// after: it returns what the call returns and leaves the error in `errno`. Tests derive from
// `SystemCallsWrapper` to change one call (a read that comes up short, a rename that fails, a clock that
// jumps) and forward the rest. Thread safety: `real()` is stateless and may be used from any thread.
#pragma once

#include <dirent.h>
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
  virtual int openat(int directory, const char* path, int flags, mode_t mode) = 0;
  virtual int close(int fd) = 0;
  virtual int fstat(int fd, struct stat* status) = 0;
  virtual int fstatat(int directory, const char* path, struct stat* status, int flags) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t write(int fd, const void* bytes, std::size_t size) = 0;
  virtual int fsync(int fd) = 0;
  virtual int flock(int fd, int operation) = 0;
  virtual int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) = 0;
  virtual int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) = 0;
  virtual int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) = 0;
  virtual int unlinkat(int directory, const char* path, int flags) = 0;
  // A directory stream on `fd`, which it then owns: `closedir` closes the descriptor.
  virtual DIR* fdopendir(int fd) = 0;
  virtual struct dirent* readdir(DIR* directory) = 0;
  virtual int closedir(DIR* directory) = 0;
  virtual int usleep(useconds_t microseconds) = 0;
  // Seconds on the monotonic clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME).
  virtual double bootTime() = 0;
};

// Forwards every call to another implementation; override the calls a test needs to steer.
class SystemCallsWrapper : public SystemCalls {
 public:
  explicit SystemCallsWrapper(SystemCalls& target = SystemCalls::real()) : target_(target) {}

  int open(const char* path, int flags, mode_t mode) override { return target_.open(path, flags, mode); }
  int openat(int directory, const char* path, int flags, mode_t mode) override {
    return target_.openat(directory, path, flags, mode);
  }
  int close(int fd) override { return target_.close(fd); }
  int fstat(int fd, struct stat* status) override { return target_.fstat(fd, status); }
  int fstatat(int directory, const char* path, struct stat* status, int flags) override {
    return target_.fstatat(directory, path, status, flags);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override { return target_.read(fd, buffer, size); }
  ssize_t write(int fd, const void* bytes, std::size_t size) override { return target_.write(fd, bytes, size); }
  int fsync(int fd) override { return target_.fsync(fd); }
  int flock(int fd, int operation) override { return target_.flock(fd, operation); }
  int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) override {
    return target_.fsetxattr(fd, name, value, size, flags);
  }
  int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) override {
    return target_.linkat(fromDirectory, from, toDirectory, to, flags);
  }
  int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) override {
    return target_.renameat(fromDirectory, from, toDirectory, to);
  }
  int unlinkat(int directory, const char* path, int flags) override { return target_.unlinkat(directory, path, flags); }
  DIR* fdopendir(int fd) override { return target_.fdopendir(fd); }
  struct dirent* readdir(DIR* directory) override {
    return target_.readdir(directory);
  }
  int closedir(DIR* directory) override { return target_.closedir(directory); }
  int usleep(useconds_t microseconds) override { return target_.usleep(microseconds); }
  double bootTime() override { return target_.bootTime(); }

 protected:
  SystemCalls& target_;
};

}  // namespace fnd
