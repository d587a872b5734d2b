// An open file descriptor owned by one object, closed when the object goes, and writing that finishes.
//
// A FileDescriptor is the one way a descriptor changes hands: a function that opens a descriptor for its
// caller returns one, and a function that takes a descriptor over takes one by value. Functions that
// only use a descriptor for the length of a call take a plain `int`, as the POSIX calls do. A descriptor
// made through a `SystemCalls` seam is closed through the same seam.
//
// Thread safety: a FileDescriptor is used by one thread at a time; `writeAll` is as safe as write(2).
#pragma once

#include <cstddef>

#include "Foundation/SystemCalls.h"

namespace fnd {

class FileDescriptor {
 public:
  // Takes ownership of `fd`, to be closed with close(2); a negative value owns nothing (a failed open).
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  // Takes ownership of `fd`, to be closed with `calls.close`.
  FileDescriptor(int fd, SystemCalls& calls) : fd_(fd), calls_(&calls) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_), calls_(other.calls_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and gives what close(2) gives, so that a failed close can be reported. 0 when nothing is
  // owned.
  int close();
  // Gives the descriptor up without closing it; the caller owns it from now on. Owns nothing after.
  int release();
  // Closes what is owned (its result is not reported) and takes ownership of `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_;
  SystemCalls* calls_ = nullptr;  // none: close(2) itself
};

// Writes all `size` bytes, retrying interrupted and short writes. False with `errno` set on failure; a
// write that takes none of the bytes left fails with EIO.
bool writeAll(int fd, const void* bytes, std::size_t size, SystemCalls& calls = SystemCalls::real());

}  // namespace fnd
