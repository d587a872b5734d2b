/*
 * Runs system calls through optional hooks and keeps the books on descriptors, locks and requests.
 * A call first finds its file by descriptor or path, then asks its hook, and reaches the real call
 * only if the hook leaves the result open. Opens fill the descriptor table that later calls look
 * names up in, and closing clears both the name and the lock count.
 */
#include "support/SteeredCalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>

namespace wexl::testing {

// Counts are kept by the hook's address, not by file: a hook that sees files a, b, a gets the
// calls 0, 1, 2. Giving the same member a new function does not restart its count.
SteeredCalls::Outcome SteeredCalls::steer(const Hook& hook, const std::string& file) {
  if (!hook) return std::nullopt;
  return hook(file, runs_[&hook]++);
}

std::optional<SteeredCalls::Opening> SteeredCalls::lastOpenOf(const std::string& file) const {
  const auto found = std::find_if(opens.rbegin(), opens.rend(), [&](const Opening& o) { return o.file == file; });
  if (found == opens.rend()) return std::nullopt;
  return *found;
}

std::string SteeredCalls::fileOf(int fd) const {
  const auto found = openFiles.find(fd);
  return found == openFiles.end() ? std::string() : found->second;
}

// Must run while the descriptor's name is still in `openFiles`, since the lock records are found
// by that name. A held lock moves from `lockedFiles` to `closedHoldingLock`.
void SteeredCalls::forget(int fd) {
  if (locks_[fd] > 0) {
    const auto found = lockedFiles.find(fileOf(fd));
    if (found != lockedFiles.end()) lockedFiles.erase(found);
    closedHoldingLock.push_back(fileOf(fd));
  }
  locks_.erase(fd);
  openFiles.erase(fd);
}

int SteeredCalls::open(const char* path, int flags, mode_t mode) {
  opens.push_back({.file = path, .flags = flags, .mode = mode});
  // A steered result is not entered in `openFiles`, even when it is a valid descriptor, so later
  // calls on it see an empty file name.
  if (Outcome o = steer(onOpen, path)) return static_cast<int>(*o);
  const int fd = SystemCallsWrapper::open(path, flags, mode);
  if (fd >= 0) openFiles[fd] = path;
  return fd;
}

int SteeredCalls::openat(int directory, const char* path, int flags, mode_t mode) {
  // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; a plain bit test would
  // also match an ordinary directory open.
  const std::string file = (flags & O_TMPFILE) == O_TMPFILE ? "<unnamed>" : std::string(path);
  opens.push_back({.file = file, .flags = flags, .mode = mode});
  if (Outcome o = steer(onOpen, file)) return static_cast<int>(*o);
  const int fd = SystemCallsWrapper::openat(directory, path, flags, mode);
  if (fd >= 0) openFiles[fd] = file;
  return fd;
}

int SteeredCalls::close(int fd) {
  forget(fd);
  return SystemCallsWrapper::close(fd);
}

ssize_t SteeredCalls::read(int fd, void* buffer, std::size_t size) {
  if (!onRead) return SystemCallsWrapper::read(fd, buffer, size);
  const RealRead real = [&](std::size_t most) { return SystemCallsWrapper::read(fd, buffer, std::min(size, most)); };
  // Without an outcome a full real read follows, so a hook that has already called `real` must
  // return its count, or the file position moves twice.
  const Outcome o = onRead(fileOf(fd), runs_[&onRead]++, std::span(static_cast<char*>(buffer), size), real);
  return o ? static_cast<ssize_t>(*o) : SystemCallsWrapper::read(fd, buffer, size);
}

ssize_t SteeredCalls::write(int fd, const void* bytes, std::size_t size) {
  if (Outcome o = steer(onWrite, fileOf(fd))) {
    if (*o < 0) return -1;
    // With a size of 100, an outcome of 30 writes 30 bytes and an outcome of 500 is cut to 100, so
    // the caller's buffer is never overrun.
    return SystemCallsWrapper::write(fd, bytes, std::min(size, static_cast<std::size_t>(*o)));
  }
  return SystemCallsWrapper::write(fd, bytes, size);
}

int SteeredCalls::fsync(int fd) {
  if (Outcome o = steer(onFsync, fileOf(fd))) return static_cast<int>(*o);
  return SystemCallsWrapper::fsync(fd);
}

int SteeredCalls::flock(int fd, int operation) {
  const std::string file = fileOf(fd);
  flocks.emplace_back(file, operation);
  const Outcome o = steer(onFlock, file);
  const int rc = o ? static_cast<int>(*o) : SystemCallsWrapper::flock(fd, operation);
  // A steered 0 counts as success as well, so a hook can make a lock appear held that the kernel
  // never granted.
  if (rc == 0) {
    const bool unlock = (operation & LOCK_UN) != 0;
    if (unlock && locks_[fd] > 0) {
      // Erasing by iterator takes out one entry; erasing by name would also drop the locks other
      // descriptors hold on the same file.
      lockedFiles.erase(lockedFiles.find(file));
      locks_[fd] = 0;
    } else if (!unlock && locks_[fd] == 0) {
      // Reached only from the unlocked state, so changing a shared lock to an exclusive one adds
      // no second entry.
      lockedFiles.insert(file);
      locks_[fd] = 1;
    }
  }
  return rc;
}

int SteeredCalls::fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  const std::string file = fileOf(fd);
  attributes.push_back({.file = file,
                        .name = name,
                        .value = value != nullptr ? std::string(static_cast<const char*>(value), size) : std::string(),
                        .flags = flags});
  if (Outcome o = steer(onSetxattr, file)) return static_cast<int>(*o);
  return SystemCallsWrapper::fsetxattr(fd, name, value, size, flags);
}

int SteeredCalls::linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
  if (Outcome o = steer(onLink, to)) return static_cast<int>(*o);
  const int rc = SystemCallsWrapper::linkat(fromDirectory, from, toDirectory, to, flags);
  if (rc == 0) linkedNames.emplace_back(to);
  return rc;
}

int SteeredCalls::renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  if (Outcome o = steer(onRename, from)) return static_cast<int>(*o);
  return SystemCallsWrapper::renameat(fromDirectory, from, toDirectory, to);
}

int SteeredCalls::unlinkat(int directory, const char* path, int flags) {
  if (Outcome o = steer(onUnlink, path)) return static_cast<int>(*o);
  return SystemCallsWrapper::unlinkat(directory, path, flags);
}

int SteeredCalls::closedir(DIR* directory) {
  // The descriptor has to be read first, because closedir frees the stream it comes from.
  forget(::dirfd(directory));
  return SystemCallsWrapper::closedir(directory);
}

int SteeredCalls::usleep(useconds_t microseconds) {
  sleeps.push_back(microseconds);
  // With a stepped clock the sleep is only recorded, and time moves by clock readings alone.
  return clockStep > 0 ? 0 : SystemCallsWrapper::usleep(microseconds);
}

double SteeredCalls::bootTime() {
  if (clockStep == 0) return SystemCallsWrapper::bootTime();
  // With a step of 0.5 the first reading is 1000.5 and the second 1001, so a loop waiting on this
  // clock reaches its deadline without real delay.
  return clock_ += clockStep;
}

}  // namespace wexl::testing
