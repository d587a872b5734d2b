/*
 * Owns a file descriptor, where a negative number means there is nothing to close. Closing goes
 * through `calls_` when it is set, else straight to the system. writeAll repeats short writes
 * until all bytes are taken.
 */
#include "Foundation/FileDescriptor.h"

#include <errno.h>
#include <unistd.h>

namespace fnd {

namespace {

int closeWith(SystemCalls* calls, int fd) {
  return calls != nullptr ? calls->close(fd) : ::close(fd);
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) closeWith(calls_, fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) closeWith(calls_, fd_);
    fd_ = other.fd_;
    calls_ = other.calls_;
    other.fd_ = -1;
  }
  return *this;
}

int FileDescriptor::close() {
  const int result = fd_ >= 0 ? closeWith(calls_, fd_) : 0;
  // Forgotten even when close fails: Linux may already have freed the number, and a second close
  // could hit another file.
  fd_ = -1;
  return result;
}

int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileDescriptor::reset(int fd) {
  // Resetting to the number already held must not close it.
  if (fd_ >= 0 && fd_ != fd) closeWith(calls_, fd_);
  fd_ = fd;
}

bool writeAll(int fd, const void* bytes, std::size_t size, SystemCalls& calls) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = calls.write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {  // nothing taken of a non-empty rest: retrying would spin for ever
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace fnd
