// The app's writer of the status file, steered through its system-call seam: every failure keeps the
// previous record, leaves no temporary, no descriptor open and the lock free; interruptions are retried.
#include "Shared/TunnelStatusWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <Foundation/AtomicReplace.h>

#include "Shared/TunnelStatus.h"
#include "support/SteeredCalls.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using testing::LockHolder;
using testing::SteeredCalls;
using TunnelStatus::Phase;
using TunnelStatus::Snapshot;
using TunnelStatus::Store;
using Outcome = SteeredCalls::Outcome;

constexpr char kTemporaryPrefix[] = ".tunnel-status.json.";

// The revision also sets the traffic, so record(2) carries 2 up and 4 down, while session and
// times stay the same.
Snapshot record(std::uint64_t revision) {
  return Snapshot{.session = {.id = *fnd::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")},
                  .revision = revision,
                  .phase = Phase::running,
                  .since = fnd::Date{100},
                  .at = fnd::Date{200},
                  .traffic = TunnelStatus::Traffic{.up = revision, .down = 2 * revision}};
}

bool isTemporary(const std::string& file) {
  return file == "<unnamed>" || fnd::isTemporaryName(file, kTemporaryPrefix);
}

class TunnelStatusWriterSeamTest : public ::testing::Test {
 protected:
  // An unsteered writer puts revision 1 in place, which also creates the lock file. The bytes kept
  // in previous_ are what a failed write must leave untouched.
  void SetUp() override {
    store_.emplace(*TunnelStatus::shared());
    TunnelStatus::Writer(store_->url()).write(record(1));
    previous_ = testing::readFile(statusPath());
  }

  std::string container() const { return root_.container(); }
  std::string statusPath() const { return root_.statusPath(); }
  std::string lockPath() const { return root_.statusPath() + ".lock"; }
  TunnelStatus::Writer writer(SteeredCalls& calls, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return TunnelStatus::Writer(store_->url(), timeout, calls);
  }

  // After a failed write: the previous record, whole; nothing else in the container; nothing left open
  // or locked, so that the next writer and every reader go on.
  void expectNothingChanged(const SteeredCalls& calls, const std::set<int>& descriptorsBefore) {
    EXPECT_EQ(testing::readFile(statusPath()), previous_) << "the previous record was not kept";
    std::set<std::string> entries;
    // The comparison is exact both ways: an extra file fails it, and so does a missing status or
    // lock file.
    for (const auto& entry : std::filesystem::directory_iterator(container())) entries.insert(entry.path().filename());
    EXPECT_EQ(entries, (std::set<std::string>{"tunnel-status.json", "tunnel-status.json.lock"}))
        << "a temporary file was left behind";
    // The message dereferences begin(), which works only because gtest evaluates the streamed part
    // after the check has failed, when the container has an element.
    EXPECT_TRUE(calls.openFiles.empty()) << "a descriptor was left open: " << calls.openFiles.begin()->second;
    EXPECT_TRUE(calls.lockedFiles.empty()) << "a lock was left held";
    // Looks at the whole process, so it also catches a descriptor opened outside the seam. It has
    // to come before the probe below is opened.
    EXPECT_EQ(testing::openDescriptors(), descriptorsBefore);
    // A flock belongs to the open file description, so a fresh open conflicts with a leftover lock
    // even within this process. Without O_CREAT the open also demands that the lock file still
    // exists.
    const int probe = ::open(lockPath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the lock file is still locked";
    ::close(probe);
    const Store::Report report = store_->report();
    ASSERT_EQ(report.kind(), Store::Report::Case::snapshot);
    EXPECT_EQ(report.snapshot()->revision, 1u);
  }

  testing::AppGroupRoot root_;
  std::optional<Store> store_;
  std::string previous_;
};

struct Fault {
  const char* what;
  std::function<void(SteeredCalls&, const std::string& lockPath)> steer;
  int error;
  std::string text;  // what(); "<temporary>" stands for the temporary's path
  std::chrono::milliseconds timeout = std::chrono::seconds(5);
};

// "<temporary>" in `text` matches the path of a temporary of the status file.
bool matches(const std::string& what, const std::string& text, const std::string& container) {
  // With container "/c", "write <temporary>: Input/output error" splits into the head "write /c/"
  // (9 characters) and the tail ": Input/output error" (20). The name between them is the
  // 20-character prefix plus 6 more, so only a message of 55 characters can match.
  const std::size_t at = text.find("<temporary>");
  if (at == std::string::npos) return what == text;
  const std::string head = text.substr(0, at) + container + "/";
  const std::string tail = text.substr(at + std::strlen("<temporary>"));
  const std::size_t name = std::strlen(kTemporaryPrefix) + 6;
  // The size is compared first so that the positions used by substr and compare are within the
  // string; substr would throw on a message shorter than the head.
  return what.size() == head.size() + name + tail.size() && what.compare(0, head.size(), head) == 0 &&
         fnd::isTemporaryName(what.substr(head.size(), name), kTemporaryPrefix) &&
         what.compare(head.size() + name, tail.size(), tail) == 0;
}

TEST_F(TunnelStatusWriterSeamTest, AFailedWriteKeepsThePreviousRecordAndLeavesNothingBehind) {
  const std::string status = statusPath();
  const std::string lock = lockPath();
  // Builds a steer function for the common case: the hook chosen by member pointer fails with
  // `error` on each call whose file satisfies `which`, and returns nullopt for other files so that
  // those calls go ahead.
  auto on = [](SteeredCalls::Hook SteeredCalls::*hook, std::function<bool(const std::string&)> which, int error) {
    return [hook, which, error](SteeredCalls& calls, const std::string&) {
      calls.*hook = [which, error](const std::string& file, int) -> Outcome {
        return which(file) ? SteeredCalls::fail(error) : std::nullopt;
      };
    };
  };
  auto isLock = [lock](const std::string& file) { return file == lock; };
  // The rows follow the stages of a write, from opening the lock file to the rename, so later rows
  // have more to undo: a held lock, then a temporary, then one with data in it.
  const std::vector<Fault> faults = {
      {"the lock file cannot be opened", on(&SteeredCalls::onOpen, isLock, EACCES), EACCES,
       "open " + lock + ": Permission denied"},
      {"the lock cannot be taken", on(&SteeredCalls::onFlock, isLock, ENOLCK), ENOLCK,
       "flock " + lock + ": No locks available"},
      {"the lock is held past the deadline",
       [](SteeredCalls& calls, const std::string& lockPath) {
         calls.clockStep = 0.01;
         // Nobody really holds the lock here; the hook refuses each attempt. The probe in
         // expectNothingChanged can therefore take it straight afterwards.
         calls.onFlock = [lockPath](const std::string& file, int) -> Outcome {
           return file == lockPath ? SteeredCalls::fail(EWOULDBLOCK) : std::nullopt;
         };
       },
       EWOULDBLOCK, "flock " + lock + " (held by another process): Resource temporarily unavailable",
       std::chrono::milliseconds(100)},
      {"no temporary file can be made", on(&SteeredCalls::onOpen, isTemporary, ENOSPC), ENOSPC,
       "create a temporary file in " + container() + ": No space left on device"},
      {"the temporary cannot be locked", on(&SteeredCalls::onFlock, isTemporary, ENOLCK), ENOLCK,
       "flock <temporary>: No locks available"},
      {"a failing write", on(&SteeredCalls::onWrite, isTemporary, ENOSPC), ENOSPC,
       "write <temporary>: No space left on device"},
      {"a short write, then a failing one",
       [](SteeredCalls& calls, const std::string&) {
         // The first call reports 20 bytes written and the next one fails, so the error arrives
         // when part of the record is already out.
         calls.onWrite = [](const std::string&, int call) -> Outcome {
           return call == 0 ? Outcome(20) : SteeredCalls::fail(EIO);
         };
       },
       EIO, "write <temporary>: Input/output error"},
      {"a failing fsync", on(&SteeredCalls::onFsync, isTemporary, EIO), EIO, "fsync <temporary>: Input/output error"},
      {"a failing rename", on(&SteeredCalls::onRename, isTemporary, EXDEV), EXDEV,
       "rename <temporary> to " + status + ": Invalid cross-device link"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    const std::set<int> descriptorsBefore = testing::openDescriptors();
    // Each row gets its own SteeredCalls, so hooks and recorded calls do not carry over. The
    // status file is shared by the rows, which works because each failed write must leave revision
    // 1.
    SteeredCalls calls;
    fault.steer(calls, lock);
    try {
      writer(calls, fault.timeout).write(record(2));
      ADD_FAILURE() << "the write did not fail";
    } catch (const std::system_error& e) {
      // Equality of error codes covers the category too, so the right number in another category
      // fails.
      EXPECT_EQ(e.code(), std::error_code(fault.error, std::generic_category()));
      EXPECT_TRUE(matches(e.what(), fault.text, container())) << e.what();
    }
    expectNothingChanged(calls, descriptorsBefore);
    if (fault.error == EWOULDBLOCK) {
      // A lower bound rather than an exact count, so the test does not depend on how often the
      // writer reads the clock between polls.
      EXPECT_GE(calls.sleeps.size(), 8u) << "polled until the deadline";
      for (useconds_t s : calls.sleeps) EXPECT_EQ(s, 2000u) << "polls every 2 ms";
    }
  }
}

TEST_F(TunnelStatusWriterSeamTest, GivesUpOnAnotherProcessHoldingTheLockPastTheDeadline) {
  const std::set<int> descriptorsBefore = testing::openDescriptors();
  SteeredCalls calls;
  {
    // The holder lives in an inner scope so that it is gone before expectNothingChanged, which
    // needs to take the lock itself.
    const LockHolder app(lockPath(), LockHolder::Mode::exclusive, std::chrono::milliseconds(700));
    const auto start = std::chrono::steady_clock::now();
    try {
      writer(calls, std::chrono::milliseconds(200)).write(record(2));
      ADD_FAILURE() << "the write did not fail";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EWOULDBLOCK);
      EXPECT_EQ(std::string(e.what()),
                "flock " + lockPath() + " (held by another process): Resource temporarily unavailable");
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    // The writer's limit is 200 ms and the holder's time 700 ms: returning before 600 ms shows
    // that it gave up and did not wait for the release.
    EXPECT_LT(waited, std::chrono::milliseconds(600));
  }
  expectNothingChanged(calls, descriptorsBefore);
}

struct Interruption {
  const char* what;
  std::function<void(SteeredCalls&, const std::string& lockPath)> steer;
};

TEST_F(TunnelStatusWriterSeamTest, InterruptedCallsAndShortWritesAreCompleted) {
  const std::vector<Interruption> rows = {
      {"EINTR on the lock file's flock",
       [](SteeredCalls& calls, const std::string& lockPath) {
         calls.onFlock = [lockPath](const std::string& file, int call) -> Outcome {
           return file == lockPath && call < 3 ? SteeredCalls::fail(EINTR) : std::nullopt;
         };
       }},
      {"EINTR on the temporary's flock",
       [](SteeredCalls& calls, const std::string&) {
         // The lock file's own flock passes, so these interruptions hit the writer while it
         // already holds the lock.
         calls.onFlock = [](const std::string& file, int call) -> Outcome {
           return isTemporary(file) && call < 4 ? SteeredCalls::fail(EINTR) : std::nullopt;
         };
       }},
      {"interrupted and short writes",
       [](SteeredCalls& calls, const std::string&) {
         // Calls 0 and 2 are interrupted, calls 1 and 3 take 16 bytes each: 32 bytes are out after
         // four calls. A writer that restarted from the beginning, or skipped bytes, would leave a
         // record that differs from the one compared below.
         calls.onWrite = [](const std::string&, int call) -> Outcome {
           return call % 2 == 0 ? SteeredCalls::fail(EINTR) : Outcome(16);
         };
       }},
      {"a directory that cannot be flushed (the record is in place all the same)",
       [](SteeredCalls& calls, const std::string&) {
         // Only the flush after the rename fails. By then the new record has replaced the old one,
         // so an exception would wrongly tell the caller that the previous record was kept.
         calls.onFsync = [](const std::string& file, int) -> Outcome {
           return isTemporary(file) ? std::nullopt : SteeredCalls::fail(EIO);
         };
       }},
  };
  // SetUp wrote revision 1, so the rows write 2, 3, 4 and 5. Each differs from the record already
  // in place, and a write that did nothing cannot pass.
  std::uint64_t revision = 1;
  for (const Interruption& row : rows) {
    SCOPED_TRACE(row.what);
    const std::set<int> descriptorsBefore = testing::openDescriptors();
    SteeredCalls calls;
    row.steer(calls, lockPath());
    std::vector<std::string> flushed;
    // The row's own hook is copied before the recording one replaces it. It is empty in rows that
    // do not steer fsync, hence the test before the call.
    auto steeredFsync = calls.onFsync;
    calls.onFsync = [&](const std::string& file, int call) -> Outcome {
      flushed.push_back(isTemporary(file) ? "temporary" : file);
      return steeredFsync ? steeredFsync(file, call) : std::nullopt;
    };
    ASSERT_NO_THROW(writer(calls).write(record(++revision)));
    // The order matters as well: the temporary's data is flushed before the rename exposes it, the
    // directory that holds the new name after it.
    EXPECT_EQ(flushed, (std::vector<std::string>{"temporary", container()})) << "the rename is made durable too";
    const Store::Report report = store_->report();
    ASSERT_EQ(report.kind(), Store::Report::Case::snapshot);
    EXPECT_EQ(*report.snapshot(), record(revision));
    EXPECT_TRUE(calls.openFiles.empty());
    EXPECT_TRUE(calls.lockedFiles.empty());
    EXPECT_EQ(testing::openDescriptors(), descriptorsBefore);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(container())) ++entries;
    EXPECT_EQ(entries, 2u) << "the status file and its lock file only";
  }
}

// The writer's calls all go through its seam: the lock file's, the temporary's and the directory's.
TEST_F(TunnelStatusWriterSeamTest, TheLockFileIsPrivateAndLockedExclusivelyAroundTheReplace) {
  // SetUp already made a lock file; removing it forces this write to create one, whose mode is
  // checked below.
  std::filesystem::remove(lockPath());
  SteeredCalls calls;
  bool lockedAtRename = false;
  // Only observes: it looks at the locks held at the moment of the rename and returns nullopt, so
  // the real rename follows.
  calls.onRename = [&](const std::string&, int) -> Outcome {
    lockedAtRename = calls.lockedFiles.count(lockPath()) == 1;
    return std::nullopt;
  };
  writer(calls).write(record(2));
  EXPECT_TRUE(lockedAtRename) << "the status file was replaced without the lock";
  ASSERT_FALSE(calls.flocks.empty());
  // LOCK_NB is needed for the deadline, since a blocking flock could wait without limit.
  EXPECT_EQ(calls.flocks.front(), (std::pair<std::string, int>{lockPath(), LOCK_EX | LOCK_NB}));
  EXPECT_EQ(calls.flocks.back(), (std::pair<std::string, int>{lockPath(), LOCK_UN}));
  struct stat status {};
  ASSERT_EQ(::stat(lockPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // The status file is the renamed temporary, so this mode is the one the temporary had.
  ASSERT_EQ(::stat(statusPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace wexl
