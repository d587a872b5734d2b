#include "Foundation/AtomicReplace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/FileDescriptor.h"
#include "Foundation/FileLock.h"

namespace fnd {

namespace {

constexpr std::size_t kRandomLetters = 6;
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Names tried before giving up when every one is taken (EEXIST); one is almost always enough.
constexpr int kNameAttempts = 100;

// A writer waits for its own fresh temporary only while a cleaner looks at it (the named fallback).
const FileLock::Options kTemporaryLock{.mode = FileLock::Mode::exclusive,
                                       .wait = std::chrono::milliseconds(1000),
                                       .poll = std::chrono::microseconds(1000)};
// A cleaner never waits: a temporary that is locked has a live writer.
const FileLock::Options kCleanerLock{
    .mode = FileLock::Mode::exclusive, .wait = std::chrono::milliseconds(0), .poll = std::chrono::microseconds(0)};

bool isLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A fresh name of the pattern. getrandom(2) rather than a seeded generator, whose state forked
// children would share.
std::string temporaryName(std::string_view prefix) {
  std::array<unsigned char, kRandomLetters> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    static std::atomic<unsigned> counter{0};
    unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + counter.fetch_add(1) * 40503u +
                    static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& r : random) {
      seed = seed * 1103515245u + 12345u;
      r = static_cast<unsigned char>(seed >> 16);
    }
  }
  std::string name(prefix);
  for (unsigned char r : random) name.push_back(kLetters[r % kLetters.size()]);
  return name;
}

// Gives the temporary a name of the pattern in `directory`: through /proc/self/fd, which needs no
// privilege, or else (no /proc) by the descriptor itself, which needs CAP_DAC_READ_SEARCH.
int linkTemporary(SystemCalls& calls, int fd, int directory, const std::string& name) {
  const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
  if (calls.linkat(AT_FDCWD, viaProc.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return calls.linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH);
}

// One replace in progress: the temporary's name, and whether the name exists and is to be removed on
// failure.
class Replace {
 public:
  Replace(const std::string& directory, std::string_view name, const ReplaceOptions& options, SystemCalls& calls)
      : directoryPath_(directory),
        target_(name),
        prefix_(options.temporaryPrefix.empty() ? "." + target_ + "." : options.temporaryPrefix),
        options_(options),
        calls_(calls) {}

  std::optional<std::system_error> run(std::span<const std::uint8_t> bytes) {
    directory_ = FileDescriptor(calls_.open(directoryPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0), calls_);
    if (!directory_.valid()) return systemError(errno, "open", directoryPath_);
    removeStaleTemporaries(directory_.get(), prefix_, calls_);

    std::optional<FileLock> temporary;
    if (std::optional<std::system_error> failed = create(temporary)) return failed;
    if (!writeAll(temporary->fd(), bytes.data(), bytes.size(), calls_)) return failure("write");
    if (calls_.fsync(temporary->fd()) != 0) return failure("fsync");
    if (!named_) {
      for (int attempt = 0;; ++attempt) {
        if (linkTemporary(calls_, temporary->fd(), directory_.get(), name_) == 0) break;
        if (errno != EEXIST || attempt + 1 == kNameAttempts) return failure("link");
        name_ = temporaryName(prefix_);
      }
      named_ = true;
    }
    if (calls_.renameat(directory_.get(), name_.c_str(), directory_.get(), target_.c_str()) != 0) {
      return failure("rename", " to " + directoryPath_ + "/" + target_);
    }
    named_ = false;
    // The new file is in place; a directory that cannot be flushed does not undo that.
    if (options_.syncDirectory) calls_.fsync(directory_.get());
    // The lock is held until here: a named temporary that a cleaner could lock would be taken for stale.
    return std::nullopt;
  }

 private:
  // The locked temporary: unnamed where the file system allows, else named at once.
  std::optional<std::system_error> create(std::optional<FileLock>& temporary) {
    name_ = temporaryName(prefix_);
    int fd = calls_.openat(directory_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, options_.mode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        fd = calls_.openat(directory_.get(), name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           options_.mode);
        if (fd >= 0 || errno != EEXIST) break;
        name_ = temporaryName(prefix_);
      }
      named_ = fd >= 0;
    }
    if (fd < 0) return systemError(errno, "create a temporary file in", directoryPath_);
    temporary = FileLock::tryAcquire(FileDescriptor(fd, calls_), kTemporaryLock, calls_);
    if (!temporary) return failure("flock");
    return std::nullopt;
  }

  // The failure of `call` on the temporary; its name is removed when it has one.
  std::system_error failure(std::string_view call, std::string_view more = {}) {
    const int number = errno;
    std::system_error error = systemError(number, call, directoryPath_ + "/" + name_ + std::string(more));
    if (named_) calls_.unlinkat(directory_.get(), name_.c_str(), 0);
    named_ = false;
    return error;
  }

  const std::string& directoryPath_;
  std::string target_;
  std::string prefix_;
  const ReplaceOptions& options_;
  SystemCalls& calls_;
  FileDescriptor directory_;
  std::string name_;
  bool named_ = false;
};

}  // namespace

bool isTemporaryName(std::string_view name, std::string_view prefix) {
  if (prefix.empty() || name.size() != prefix.size() + kRandomLetters || name.substr(0, prefix.size()) != prefix) {
    return false;
  }
  for (char c : name.substr(prefix.size())) {
    if (!isLetterOrDigit(c)) return false;
  }
  return true;
}

std::size_t removeStaleTemporaries(int directory, std::string_view prefix, SystemCalls& calls) {
  std::vector<std::string> candidates;
  {
    const int listed = calls.openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (listed < 0) return 0;
    DIR* stream = calls.fdopendir(listed);
    if (stream == nullptr) {
      calls.close(listed);
      return 0;
    }
    while (const dirent* entry = calls.readdir(stream)) {
      if (isTemporaryName(entry->d_name, prefix)) candidates.emplace_back(entry->d_name);
    }
    calls.closedir(stream);
  }

  std::size_t removed = 0;
  for (const std::string& name : candidates) {
    FileDescriptor file(
        calls.openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0), calls);
    if (!file.valid()) continue;
    struct stat opened {};
    if (calls.fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    std::optional<FileLock> lock = FileLock::tryAcquire(std::move(file), kCleanerLock, calls);
    if (!lock) continue;  // its writer holds it
    struct stat locked {};
    if (calls.fstat(lock->fd(), &locked) != 0) continue;
    if (locked.st_size == 0) {
      const auto modified =
          std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(locked.st_mtim.tv_sec) + std::chrono::nanoseconds(locked.st_mtim.tv_nsec)));
      if (std::chrono::system_clock::now() - modified < kStaleEmptyAge) continue;  // perhaps not locked yet
    }
    struct stat current {};
    if (calls.fstatat(directory, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (current.st_dev != locked.st_dev || current.st_ino != locked.st_ino) continue;
    if (calls.unlinkat(directory, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

std::optional<std::system_error> tryReplaceFile(const std::string& directory, std::string_view name,
                                                std::span<const std::uint8_t> bytes, const ReplaceOptions& options,
                                                SystemCalls& calls) {
  return Replace(directory, name, options, calls).run(bytes);
}

void replaceFile(const std::string& directory, std::string_view name, std::span<const std::uint8_t> bytes,
                 const ReplaceOptions& options, SystemCalls& calls) {
  if (std::optional<std::system_error> failed = tryReplaceFile(directory, name, bytes, options, calls)) throw *failed;
}

}  // namespace fnd
