/*
 * Holds an flock on a file for as long as the object lives, polling for it until a deadline. Both
 * path versions go through attempt, which opens the file, marks it if asked and locks it;
 * tryAcquire leaves the reason for a failure in errno, while acquire throws it.
 */
#include "Foundation/FileLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include "Foundation/Error.h"
#include "Foundation/Executor.h"
#include "Foundation/FileManager.h"

namespace fnd {

namespace {

// Puts errno back as it was when made, whatever the clean-up in its scope does to it.
class KeptErrno {
 public:
  KeptErrno() : error_(errno) {}
  ~KeptErrno() { errno = error_; }
  KeptErrno(const KeptErrno&) = delete;
  KeptErrno& operator=(const KeptErrno&) = delete;

 private:
  int error_;
};

}  // namespace

bool FileLock::lock(int fd, const Options& options, SystemCalls& calls) {
  const int operation = (options.mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const double deadline = calls.bootTime() + std::chrono::duration<double>(options.wait).count();
  std::optional<Executor::BlockingScope> waiting;
  for (;;) {
    // Tried before the deadline is looked at, so a wait of zero still makes one attempt.
    if (calls.flock(fd, operation) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (calls.bootTime() >= deadline) {
      // Set afresh, since the last failure may have been EINTR; acquire tells a timeout by this
      // value.
      errno = EWOULDBLOCK;
      return false;
    }
    // Entered only once the lock proves busy, and kept until return, so that the executor can
    // start another worker while this one sleeps.
    if (!waiting) waiting.emplace();
    calls.usleep(static_cast<useconds_t>(options.poll.count()));
  }
}

std::optional<FileLock> FileLock::attempt(const std::string& path, const Options& options, SystemCalls& calls,
                                          Step& failed) {
  FileDescriptor file(
      calls.open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, options.fileMode), calls);
  if (!file.valid()) {
    failed = Step::open;
    return std::nullopt;
  }
  if (options.excludeFromBackup && !setExcludedFromBackup(file.get(), true, calls)) {
    failed = Step::mark;
    // The file is closed by hand within this scope: its destructor would run only after errno has
    // been put back.
    const KeptErrno kept;
    file.close();
    return std::nullopt;
  }
  if (!lock(file.get(), options, calls)) {
    failed = Step::lock;
    const KeptErrno kept;
    file.close();
    return std::nullopt;
  }
  return FileLock(std::move(file), calls);
}

std::optional<FileLock> FileLock::tryAcquire(const std::string& path, const Options& options, SystemCalls& calls) {
  Step failed{};
  return attempt(path, options, calls, failed);
}

std::optional<FileLock> FileLock::tryAcquire(FileDescriptor file, const Options& options, SystemCalls& calls) {
  if (!file.valid()) {
    errno = EBADF;
    return std::nullopt;
  }
  if (!lock(file.get(), options, calls)) {
    const KeptErrno kept;
    file.close();
    return std::nullopt;
  }
  return FileLock(std::move(file), calls);
}

FileLock FileLock::acquire(const std::string& path, const Options& options, std::string_view heldBy,
                           SystemCalls& calls) {
  Step failed{};
  std::optional<FileLock> held = attempt(path, options, calls, failed);
  if (held) return std::move(*held);
  // Saved before building any message can change it.
  const int error = errno;
  switch (failed) {
    case Step::open: throwSystemError(error, "open", path);
    case Step::mark: throwSystemError(error, "fsetxattr", path);
    case Step::lock: break;
  }
  if (error == EWOULDBLOCK) throwSystemError(error, "flock", path + " (held by " + std::string(heldBy) + ")");
  throwSystemError(error, "flock", path);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    unlock();
    file_ = std::move(other.file_);
    calls_ = other.calls_;
  }
  return *this;
}

FileLock::~FileLock() {
  unlock();
}

void FileLock::unlock() {
  if (!file_.valid()) return;
  // An flock belongs to the open file description, so closing alone would not release it while a
  // duplicate or a forked child still has it open.
  calls_->flock(file_.get(), LOCK_UN);
  file_.close();
}

}  // namespace fnd
