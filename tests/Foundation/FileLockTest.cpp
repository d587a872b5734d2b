// Advisory file locks with a deadline: between processes, through the system-call seam, and the errors
// of the throwing form.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/FileLock.h"
#include "Foundation/FileManager.h"
#include "support/SteeredCalls.h"
#include "support/TestSupport.h"

namespace {

using fnd::FileLock;
using wexl::testing::LockHolder;
using wexl::testing::SteeredCalls;
using Outcome = SteeredCalls::Outcome;
using Mode = FileLock::Mode;
using std::chrono::milliseconds;

// A wait of 150 ms is short enough to keep the refused rows quick, yet well below the 600 ms for
// which the other process holds the lock. A refusal therefore comes from the deadline and not from
// the end of the hold.
constexpr FileLock::Options kShort{.mode = Mode::exclusive, .wait = milliseconds(150)};

// GoogleTest builds a new fixture object for each test, so every test starts in a fresh directory
// where the lock file does not exist yet.
class FoundationFileLock : public ::testing::Test {
 protected:
  // Only composes the name. The file appears when a lock attempt, a LockHolder or the test itself
  // opens it.
  std::string lockPath() const { return directory_.path() + "/file.lock"; }
  wexl::testing::TemporaryDirectory directory_;
};

struct Meeting {
  std::optional<LockHolder::Mode> held;  // by another process; none: nobody
  Mode wanted;
  bool granted;
};

// Walks the whole compatibility table: shared meets shared and both are granted, while any pair
// with an exclusive lock in it is refused.
TEST_F(FoundationFileLock, SharedLocksMeetOnlyExclusiveOnesBetweenProcesses) {
  const Meeting meetings[] = {
      {std::nullopt, Mode::shared, true},
      {std::nullopt, Mode::exclusive, true},
      {LockHolder::Mode::shared, Mode::shared, true},
      {LockHolder::Mode::shared, Mode::exclusive, false},
      {LockHolder::Mode::exclusive, Mode::shared, false},
      {LockHolder::Mode::exclusive, Mode::exclusive, false},
  };
  for (const Meeting& m : meetings) {
    SCOPED_TRACE(std::string(m.held ? (*m.held == LockHolder::Mode::shared ? "shared" : "exclusive") : "none") +
                 " held, " + (m.wanted == Mode::shared ? "shared" : "exclusive") + " wanted");
    std::optional<LockHolder> other;
    // The holder must already have the lock when its constructor returns, or the attempt below
    // could win the race. Its 600 ms outlast both the 150 ms wait and the 500 ms upper bound
    // checked later.
    if (m.held) other.emplace(lockPath(), *m.held, milliseconds(600));
    FileLock::Options options = kShort;
    options.mode = m.wanted;
    const auto start = std::chrono::steady_clock::now();
    // Cleared so that the EWOULDBLOCK checked below can only have been set during this attempt.
    errno = 0;
    const std::optional<FileLock> lock = FileLock::tryAcquire(lockPath(), options);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(lock.has_value(), m.granted);
    if (m.granted) {
      // Under 100 ms is less than the 150 ms wait, so a lock granted only at the deadline would
      // fail here.
      EXPECT_LT(waited, milliseconds(100)) << "granted at once";
    } else {
      EXPECT_EQ(errno, EWOULDBLOCK);
      // The bound sits 10 ms below the 150 ms wait to allow for rounding and clock differences. An
      // attempt that gave up on first contention would return far earlier.
      EXPECT_GE(waited, milliseconds(140)) << "waited until the deadline";
      EXPECT_LT(waited, milliseconds(500));
    }
  }
}

TEST_F(FoundationFileLock, WaitsForAHolderThatLetsGoWithinTheDeadline) {
  // Taken before the holder starts, so the measured span covers its whole 300 ms hold. The check
  // for 250 ms leaves 50 ms of slack, and the 2000 ms wait is long enough that the deadline does
  // not interfere.
  const auto start = std::chrono::steady_clock::now();
  const LockHolder other(lockPath(), LockHolder::Mode::exclusive, milliseconds(300));
  const std::optional<FileLock> lock =
      FileLock::tryAcquire(lockPath(), {.mode = Mode::shared, .wait = milliseconds(2000)});
  ASSERT_TRUE(lock.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
}

// flock locks belong to the open file description, not to the process. Two acquisitions that each
// open the path therefore conflict even within one process, and a zero wait turns the conflict
// into an immediate refusal.
TEST_F(FoundationFileLock, TwoLocksInOneProcessExcludeEachOtherAndGoWithTheirObject) {
  std::optional<FileLock> first = FileLock::tryAcquire(lockPath(), kShort);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(FileLock::tryAcquire(lockPath(), {.mode = Mode::exclusive, .wait = milliseconds(0)}).has_value());
  FileLock moved = std::move(*first);
  // Destroys the moved-from object while `moved` lives on. If moving left ownership behind, this
  // would release the lock and the next attempt would succeed.
  first.reset();
  EXPECT_FALSE(FileLock::tryAcquire(lockPath(), {.mode = Mode::exclusive, .wait = milliseconds(0)}).has_value())
      << "a moved lock is still held";
  // An explicit unlock also gives up the descriptor, so fd() reads -1 while the object still
  // exists, and the path can be locked again at once.
  moved.unlock();
  EXPECT_EQ(moved.fd(), -1);
  EXPECT_TRUE(FileLock::tryAcquire(lockPath(), {.mode = Mode::exclusive, .wait = milliseconds(0)}).has_value());
}

TEST_F(FoundationFileLock, CreatesThePrivateLockFileWithTheRequiredFlags) {
  SteeredCalls recorder;
  // With a zero umask the requested 0640 reaches the file unreduced. The umask is shared by the
  // whole process, so the previous one is put back after the block.
  const mode_t previous = ::umask(0);
  {
    // The inner block ends the lock's life before the recorder is examined, so the release and the
    // close are part of the record.
    const std::optional<FileLock> lock = FileLock::tryAcquire(lockPath(), {.fileMode = 0640}, recorder);
    ASSERT_TRUE(lock.has_value());
  }
  ::umask(previous);
  // Falls back to an empty record, because back() on an empty vector is undefined. The checks
  // below then fail in the ordinary way.
  const SteeredCalls::Opening opened = recorder.opens.empty() ? SteeredCalls::Opening{} : recorder.opens.back();
  // O_NOFOLLOW refuses a symbolic link as the last path component, O_NONBLOCK keeps the open from
  // waiting on a FIFO, and O_CLOEXEC keeps the descriptor from surviving an exec.
  EXPECT_EQ(opened.flags, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(opened.mode, 0640u);
  struct stat status {};
  ASSERT_EQ(::stat(lockPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  // Only fileMode was given, so LOCK_EX shows that the default mode is exclusive. LOCK_NB leaves
  // the waiting to the polling loop, where a deadline can apply.
  EXPECT_EQ(recorder.flocks,
            (std::vector<std::pair<std::string, int>>{{lockPath(), LOCK_EX | LOCK_NB}, {lockPath(), LOCK_UN}}))
      << "released explicitly";
  EXPECT_TRUE(recorder.openFiles.empty()) << "closed through the seam";
}

struct Steering {
  const char* what;
  std::function<void(SteeredCalls&)> steer;
  bool granted;
  int error;           // of a lock not granted
  std::size_t flocks;  // flock calls made, the release included
  std::size_t sleeps;  // 2 ms polls
};

TEST_F(FoundationFileLock, RetriesInterruptionsAndContentionUntilTheDeadlineOnTheBootClock) {
  const std::vector<Steering> rows = {
      {"interrupted three times",
       [](SteeredCalls& c) {
         // Calls count from 0: calls 0, 1 and 2 fail and call 3 succeeds. That makes four attempts
         // plus the release, five flocks, with a sleep after each of the three failures.
         c.onFlock = [](const std::string&, int call) { return call < 3 ? SteeredCalls::fail(EINTR) : Outcome(0); };
       },
       true, 0, 5, 3},
      {"held by another for a while",
       [](SteeredCalls& c) {
         c.onFlock = [](const std::string&, int call) {
           // Calls 0 to 4 find the lock held and call 5 gets it: six attempts and the release make
           // seven flocks, with five sleeps between attempts.
           return call < 5 ? SteeredCalls::fail(EWOULDBLOCK) : Outcome(0);
         };
       },
       true, 0, 7, 5},
      {"another error fails at once",
       [](SteeredCalls& c) { c.onFlock = [](const std::string&, int) { return SteeredCalls::fail(ENOLCK); }; }, false,
       ENOLCK, 1, 0},
      // The deadline is taken at 1000.1; attempts go on while the clock reads below 1001.1.
      {"held past the deadline",
       [](SteeredCalls& c) {
         // Each clock reading advances by 0.1 s. Nine readings, 1000.2 to 1001.0, lie below the
         // deadline of 1001.1, giving nine sleeps and ten attempts. No release follows, since
         // nothing was granted.
         c.clockStep = 0.1;
         c.onFlock = [](const std::string&, int) { return SteeredCalls::fail(EWOULDBLOCK); };
       },
       false, EWOULDBLOCK, 10, 9},
      {"interrupted past the deadline",
       [](SteeredCalls& c) {
         c.clockStep = 0.1;
         // Interruptions alone can use up the wait. The caller then sees EWOULDBLOCK, as for a
         // held lock, and not EINTR.
         c.onFlock = [](const std::string&, int) { return SteeredCalls::fail(EINTR); };
       },
       false, EWOULDBLOCK, 10, 9},
  };
  for (const Steering& row : rows) {
    SCOPED_TRACE(row.what);
    // A new object per row starts the call numbers and records from zero, which the hooks and the
    // expected counts rely on.
    SteeredCalls calls;
    row.steer(calls);
    errno = 0;
    {
      const std::optional<FileLock> lock = FileLock::tryAcquire(
          lockPath(), {.mode = Mode::shared, .wait = milliseconds(1000), .poll = milliseconds(2)}, calls);
      EXPECT_EQ(lock.has_value(), row.granted);
      if (!row.granted) {
        EXPECT_EQ(errno, row.error);
      }
    }
    // The deadline's arithmetic is in floating point: one attempt more or less is the same deadline.
    EXPECT_NEAR(static_cast<double>(calls.flocks.size()), static_cast<double>(row.flocks), row.sleeps > 8 ? 1 : 0);
    // Only the two deadline rows, with nine sleeps, get a tolerance of one. The other rows must
    // match exactly.
    EXPECT_NEAR(static_cast<double>(calls.sleeps.size()), static_cast<double>(row.sleeps), row.sleeps > 8 ? 1 : 0);
    for (useconds_t s : calls.sleeps) EXPECT_EQ(s, 2000u);
    EXPECT_TRUE(calls.openFiles.empty()) << "a descriptor was left open";
    EXPECT_TRUE(calls.lockedFiles.empty()) << "the lock was left held";
  }
}

TEST_F(FoundationFileLock, MarksTheLockFileExcludedFromBackupWhenAsked) {
  struct Row {
    bool excludeFromBackup;
    int error;  // of fsetxattr
    bool granted;
  };
  // Marking is best effort only for ENOTSUP: the lock is still granted then, whereas EPERM refuses
  // it.
  for (const Row row : {Row{false, 0, true}, Row{true, 0, true}, Row{true, ENOTSUP, true}, Row{true, EPERM, false}}) {
    SCOPED_TRACE(std::to_string(row.excludeFromBackup) + " " + std::strerror(row.error));
    SteeredCalls calls;
    // The hook is installed only for rows with an error. It refers to `row`, which outlives the
    // calls made in this iteration.
    if (row.error != 0) calls.onSetxattr = [&](const std::string&, int) { return SteeredCalls::fail(row.error); };
    errno = 0;
    const std::optional<FileLock> lock =
        FileLock::tryAcquire(lockPath(), {.excludeFromBackup = row.excludeFromBackup}, calls);
    // The attempt is recorded even when it fails, so the ENOTSUP and EPERM rows also count one
    // attribute.
    EXPECT_EQ(calls.attributes.size(), row.excludeFromBackup ? 1u : 0u);
    EXPECT_EQ(lock.has_value(), row.granted) << "a file system without user attributes is no failure";
    if (!row.granted) {
      EXPECT_EQ(errno, row.error);
      // The mark comes before the lock, so a failed mark leaves no flock call behind and the
      // descriptor is closed again.
      EXPECT_TRUE(calls.flocks.empty()) << "not locked when it cannot be marked";
      EXPECT_TRUE(calls.openFiles.empty());
    }
    if (row.excludeFromBackup && row.error == 0) {
      const std::optional<bool> excluded = fnd::isExcludedFromBackup(fnd::URL::fileURL(lockPath()));
      // No answer means the attribute could not be read, for instance on a file system without
      // user attributes, so the check is skipped.
      if (excluded) {
        EXPECT_TRUE(*excluded);
      }
    }
  }
}

TEST_F(FoundationFileLock, LocksAnOpenDescriptorItTakesOver) {
  SteeredCalls calls;
  const int fd = calls.open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    const std::optional<FileLock> lock =
        FileLock::tryAcquire(fnd::FileDescriptor(fd, calls), {.wait = milliseconds(0)}, calls);
    ASSERT_TRUE(lock.has_value());
    // The same number shows that the descriptor was taken over and not reopened or duplicated.
    EXPECT_EQ(lock->fd(), fd);
  }
  EXPECT_TRUE(calls.openFiles.empty()) << "closed with the lock";

  const LockHolder other(lockPath(), LockHolder::Mode::exclusive, milliseconds(200));
  const int second = calls.open(lockPath().c_str(), O_RDWR | O_CLOEXEC, 0);
  errno = 0;
  // Ownership passes with the call whatever its result, so the refused descriptor must be closed
  // too.
  EXPECT_FALSE(FileLock::tryAcquire(fnd::FileDescriptor(second, calls), {.wait = milliseconds(0)}, calls));
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_TRUE(calls.openFiles.empty()) << "closed when the lock is not granted";
  errno = 0;
  // An empty descriptor is reported as EBADF, distinct from a lock held elsewhere.
  EXPECT_FALSE(FileLock::tryAcquire(fnd::FileDescriptor(), {}, calls));
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FoundationFileLock, TheThrowingFormNamesTheStepAndTheLockFile) {
  struct Row {
    const char* what;
    std::function<void(SteeredCalls&)> steer;
    int error;
    std::string text;
  };
  const std::string path = lockPath();
  const std::vector<Row> rows = {
      {"cannot open",
       [](SteeredCalls& c) { c.onOpen = [](const std::string&, int) { return SteeredCalls::fail(EACCES); }; }, EACCES,
       "open " + path + ": Permission denied"},
      {"cannot lock",
       [](SteeredCalls& c) { c.onFlock = [](const std::string&, int) { return SteeredCalls::fail(ENOLCK); }; }, ENOLCK,
       "flock " + path + ": No locks available"},
      {"held past the deadline",
       [](SteeredCalls& c) {
         // Steps of 0.05 s cross the 150 ms wait of kShort after about three readings.
         c.clockStep = 0.05;
         c.onFlock = [](const std::string&, int) { return SteeredCalls::fail(EWOULDBLOCK); };
       },
       EWOULDBLOCK, "flock " + path + " (held by another writer): Resource temporarily unavailable"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SteeredCalls calls;
    row.steer(calls);
    try {
      // The third argument names the presumed holder. It shows up only in the message for a lock
      // held past the deadline, not in those for other errors.
      FileLock::acquire(path, kShort, "another writer", calls);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::error_code(row.error, std::generic_category()));
      EXPECT_EQ(std::string(e.what()), row.text);
      // Cutting at the last ": " drops the system's error text and keeps the context: "open P:
      // Permission denied" becomes "open P". Searching from the end keeps a path that itself
      // contains ": " whole.
      EXPECT_EQ(fnd::errorFrom(e), fnd::posixError(row.error, row.text.substr(0, row.text.rfind(": "))));
    }
    EXPECT_TRUE(calls.openFiles.empty());
    EXPECT_TRUE(calls.lockedFiles.empty());
  }
  SteeredCalls calls;
  { const FileLock held = FileLock::acquire(path, kShort, "another writer", calls); }
  EXPECT_TRUE(calls.lockedFiles.empty());
}

}  // namespace
