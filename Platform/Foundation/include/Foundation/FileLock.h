// An advisory lock (flock(2)) on an open file, shared or exclusive, held while the object lives.
//
// Taking the lock polls: it tries without blocking, and while another process holds a conflicting lock
// it sleeps for the poll interval and tries again, until the wait runs out on the boot clock. An
// interrupted attempt is tried again the same way. A worker of the shared executor that waits here
// counts as blocked, so queued work goes on without it. The lock goes with the object: it is released
// explicitly, then its descriptor is closed, both through the seam the lock was taken with. Locks die
// with their process, so a lock is never left behind by a writer that was killed.
//
// A lock file at a path is opened (created when missing, with the given mode) read-write, never through
// a symbolic link, without blocking on anything that is not a regular file; it can be marked excluded
// from backup on every acquisition.
//
// Thread safety: a FileLock is used by one thread at a time. flock(2) locks belong to the open file, so
// two FileLocks on one path exclude each other within a process as between processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/FileDescriptor.h"
#include "Foundation/SystemCalls.h"

namespace fnd {

class FileLock {
 public:
  enum class Mode { shared, exclusive };

  struct Options {
    Mode mode = Mode::exclusive;
    std::chrono::milliseconds wait{1000};  // zero: a single attempt
    std::chrono::microseconds poll{2000};  // sleep between attempts
    mode_t fileMode = 0600;                // of a lock file that is created
    bool excludeFromBackup = false;        // mark the lock file excluded from backup
  };

  // Locks the lock file at `path`. None with `errno` set when it cannot be opened, marked or locked;
  // EWOULDBLOCK when the wait ran out. Never throws (beyond running out of memory).
  static std::optional<FileLock> tryAcquire(const std::string& path, const Options& options,
                                            SystemCalls& calls = SystemCalls::real());
  // Locks the open file `file`, which the lock takes over (and closes on failure). None with `errno`
  // set, as above; `excludeFromBackup` and `fileMode` do not apply.
  static std::optional<FileLock> tryAcquire(FileDescriptor file, const Options& options,
                                            SystemCalls& calls = SystemCalls::real());
  // Locks the lock file at `path` or throws std::system_error: "open <path>", "flock <path>", "fsetxattr
  // <path>" with the call's error, or EWOULDBLOCK with "flock <path> (held by <heldBy>)" when the wait
  // ran out.
  static FileLock acquire(const std::string& path, const Options& options, std::string_view heldBy,
                          SystemCalls& calls = SystemCalls::real());

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // The locked file's descriptor, owned by the lock; -1 after `unlock`.
  int fd() const { return file_.get(); }
  // Releases the lock and closes the descriptor now.
  void unlock();

 private:
  enum class Step { open, mark, lock };
  FileLock(FileDescriptor file, SystemCalls& calls) : file_(std::move(file)), calls_(&calls) {}
  static std::optional<FileLock> attempt(const std::string& path, const Options& options, SystemCalls& calls,
                                         Step& failed);
  static bool lock(int fd, const Options& options, SystemCalls& calls);

  FileDescriptor file_;
  SystemCalls* calls_;
};

}  // namespace fnd
