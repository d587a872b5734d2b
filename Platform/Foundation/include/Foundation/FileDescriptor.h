// An open file descriptor owned by one object, closed when the object goes, and writing that finishes.
//
// Thread safety: a FileDescriptor is used by one thread at a time; `writeAll` is as safe as write(2).
#pragma once

#include <cstddef>

namespace fnd {

class FileDescriptor {
 public:
  // Takes ownership of `fd`; a negative value owns nothing (a failed open).
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and gives what close(2) gives, so that a failed close can be reported.
  int close();

 private:
  int fd_;
};

// Writes all `size` bytes, retrying interrupted and short writes. False with `errno` set on failure.
bool writeAll(int fd, const void* bytes, std::size_t size);

}  // namespace fnd
