/*
 * Checks how a tunnel status record is read from disk, and how it is encoded and decoded. The file
 * tests put a record, or something that is not one, at the status path of a test container, call
 * report() and expect one of three results: a snapshot, absent or unavailable. A lock file beside
 * the record coordinates the reader with writers, so several tests hold that lock or measure the
 * wait for it. The later fixture gives the same reader a SteeredCalls object, which can make
 * single system calls fail or return short and records what the reader did.
 */
#include "Shared/TunnelStatus.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <Foundation/FileManager.h>

#include "support/SteeredCalls.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using testing::AppGroupRoot;
using testing::LockHolder;
using testing::SteeredCalls;
using testing::writeFile;
using TunnelStatus::Phase;
using TunnelStatus::Snapshot;
using TunnelStatus::Store;
using Case = Store::Report::Case;
using Outcome = SteeredCalls::Outcome;

// The fractions .5 and .25 have exact binary forms, so the tests can compare these dates with
// plain equality. The text is 188 bytes long, which the padding and short-read tests below build
// on.
constexpr char kValidRunning[] =
    R"({"session":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","began":819200000},"revision":7,)"
    R"("phase":"running","since":819200000.5,"at":819282001.25,"traffic":{"up":48000000,"down":1310000000}})";

// GoogleTest builds a new fixture for each test, so every test starts with its own AppGroupRoot.
// Being a member, root_ is constructed before the constructor body runs, and store() can already
// rely on it there.
class TunnelStatusTest : public ::testing::Test {
 protected:
  TunnelStatusTest() { store(); }  // the lookup creates the container
  Store store() const {
    std::optional<Store> s = TunnelStatus::shared();
    EXPECT_TRUE(s.has_value());
    return *s;
  }
  std::string statusPath() const { return root_.statusPath(); }
  std::string lockPath() const { return root_.statusPath() + ".lock"; }
  // Takes the store first and then writes the record, so the container exists by the time of the
  // write. The table tests call this repeatedly and count on each record replacing the one before.
  Store::Report reportFor(const std::string& json) {
    Store s = store();
    writeFile(statusPath(), json);
    return s.report();
  }

  AppGroupRoot root_;
};

TEST_F(TunnelStatusTest, ReadsEveryFieldOfAValidRecord) {
  const Store::Report report = reportFor(kValidRunning);
  // This has to be an ASSERT: the next line dereferences the snapshot, which only a report of this
  // kind is sure to carry.
  ASSERT_EQ(report.kind(), Case::snapshot);
  const Snapshot& s = *report.snapshot();
  EXPECT_EQ(s.session.id.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(s.session.began, fnd::Date{819200000});
  EXPECT_EQ(s.revision, 7u);
  EXPECT_EQ(s.phase, Phase::running);
  EXPECT_EQ(s.since, fnd::Date{819200000.5});
  EXPECT_EQ(s.at, fnd::Date{819282001.25});
  ASSERT_TRUE(s.traffic.has_value());
  EXPECT_EQ(s.traffic->up, 48000000u);
  EXPECT_EQ(s.traffic->down, 1310000000u);
}

// Each record is judged on its own; `valid` says whether it is a snapshot or unavailable.
TEST_F(TunnelStatusTest, DecodesAndValidatesRecords) {
  // A bare member without the enclosing braces; each row adds "{" in front and the remaining keys
  // behind. It also has no "began", so every valid row built from it shows that this key is
  // optional.
  const std::string id = R"("session":{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})";
  struct Row {
    const char* what;
    std::string json;
    bool valid;
  };
  // Rows mostly come in pairs around a limit. 18446744073709551615 (2^64 - 1) is accepted, tried
  // here through the revision, while one more is refused as a byte count. Numbers are judged by
  // value and not by spelling: 1e2, 1.0 and -0 pass as whole numbers, 1.5 and -1 do not. Time may
  // stand still between since and at (10 and 10) but not run backwards (11 and 10). A UUID without
  // its hyphens is refused although its digits are right.
  const std::vector<Row> rows = {
      {"lower-case session id, no began", "{" + id + R"(,"revision":1,"phase":"starting","since":5,"at":5})", true},
      {"since equal to at", "{" + id + R"(,"revision":1,"phase":"running","since":10,"at":10})", true},
      {"since one second after at", "{" + id + R"(,"revision":1,"phase":"running","since":11,"at":10})", false},
      {"revision 0", "{" + id + R"(,"revision":0,"phase":"running","since":1,"at":2})", false},
      {"off without traffic", "{" + id + R"(,"revision":1,"phase":"off","since":1,"at":2})", true},
      {"off with traffic", "{" + id + R"(,"revision":1,"phase":"off","since":1,"at":2,"traffic":{"up":0,"down":0}})",
       false},
      {"off with null traffic", "{" + id + R"(,"revision":1,"phase":"off","since":1,"at":2,"traffic":null})", true},
      {"unknown phase", "{" + id + R"(,"revision":1,"phase":"paused","since":1,"at":2})", false},
      {"phase in the wrong case", "{" + id + R"(,"revision":1,"phase":"Running","since":1,"at":2})", false},
      {"extra keys", "{" + id + R"(,"revision":1,"phase":"stopping","since":1,"at":2,"x":[1,{"y":null}]})", true},
      {"whole-valued fractions and exponents",
       "{" + id +
           R"(,"revision":1e2,"phase":"running","since":1,"at":2,)"
           R"("traffic":{"up":1.0,"down":-0}})",
       true},
      {"negative byte count",
       "{" + id + R"(,"revision":1,"phase":"running","since":1,"at":2,"traffic":{"up":-1,"down":0}})", false},
      {"fractional byte count",
       "{" + id + R"(,"revision":1,"phase":"running","since":1,"at":2,"traffic":{"up":1.5,"down":0}})", false},
      {"byte count of 2^64",
       "{" + id +
           R"(,"revision":1,"phase":"running","since":1,"at":2,)"
           R"("traffic":{"up":18446744073709551616,"down":0}})",
       false},
      {"largest byte count", "{" + id + R"(,"revision":18446744073709551615,"phase":"running","since":1,"at":2})",
       true},
      {"traffic missing down", "{" + id + R"(,"revision":1,"phase":"running","since":1,"at":2,"traffic":{"up":1}})",
       false},
      {"revision as a string", "{" + id + R"(,"revision":"1","phase":"running","since":1,"at":2})", false},
      {"missing at", "{" + id + R"(,"revision":1,"phase":"running","since":1})", false},
      {"null since", "{" + id + R"(,"revision":1,"phase":"running","since":null,"at":2})", false},
      {"missing session", R"({"revision":1,"phase":"running","since":1,"at":2})", false},
      {"null session", R"({"session":null,"revision":1,"phase":"running","since":1,"at":2})", false},
      {"session id not a UUID",
       R"({"session":{"id":"E621E1F8C36C495A93FC0C247A3E6E5F"},"revision":1,)"
       R"("phase":"running","since":1,"at":2})",
       false},
      {"trailing comma", "{" + id + R"(,"revision":1,"phase":"running","since":1,"at":2,})", false},
      {"not JSON", "revision=1", false},
      {"an array", "[1,2]", false},
  };
  for (const Row& row : rows) {
    const Store::Report report = reportFor(row.json);
    // No row may give absent: that result is kept for a file that does not exist, and here one
    // always does.
    EXPECT_EQ(report.kind(), row.valid ? Case::snapshot : Case::unavailable) << row.what;
  }
}

TEST_F(TunnelStatusTest, AbsentOrNullTrafficIsNoTrafficAndExtraKeysAreIgnored) {
  // Both optional members, began and traffic, are given as an explicit null, which must read the
  // same as leaving them out. A null in a required member such as session or since makes the
  // record unavailable instead, as the table above shows.
  const Store::Report report = reportFor(
      R"({"session":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","began":null},"revision":1,"phase":"running",)"
      R"("since":1,"at":2,"traffic":null,"future":{"nested":true}})");
  ASSERT_EQ(report.kind(), Case::snapshot);
  EXPECT_FALSE(report.snapshot()->traffic.has_value());
  EXPECT_FALSE(report.snapshot()->session.began.has_value());
}

TEST_F(TunnelStatusTest, MissingFileIsAbsentAndCreatesAPrivateLockFileExcludedFromBackup) {
  Store s = store();
  // Getting a store must not create the lock file by itself; this makes sure that the file
  // examined below was made by report().
  ASSERT_FALSE(std::filesystem::exists(lockPath()));
  EXPECT_EQ(s.report().kind(), Case::absent);
  struct stat st {};
  ASSERT_EQ(::stat(lockPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(statusPath())) << "the reader must never create the status file";

  std::optional<bool> excluded = fnd::isExcludedFromBackup(fnd::URL::fileURL(lockPath()));
  // An empty optional means the attribute cannot be kept here, which differs from a stored false.
  // GTEST_SKIP returns from the test, so the dereference below is reached only with a value.
  if (!excluded) GTEST_SKIP() << "this file system keeps no user attributes";
  EXPECT_TRUE(*excluded);
}

TEST_F(TunnelStatusTest, EveryReadMarksTheLockFileExcludedFromBackupAgain) {
  Store s = store();
  writeFile(statusPath(), kValidRunning);
  ASSERT_EQ(s.report().kind(), Case::snapshot);
  // Opened without O_CREAT, because the report above must already have left the lock file in
  // place. The mark is then cleared by hand so that the second report has something to restore.
  const int fd = ::open(lockPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(fnd::setExcludedFromBackup(fd, false));
  ::close(fd);
  std::optional<bool> cleared = fnd::isExcludedFromBackup(fnd::URL::fileURL(lockPath()));
  if (!cleared) GTEST_SKIP() << "this file system keeps no user attributes";
  // Without this check the last expectation could pass merely because the mark was never cleared.
  ASSERT_FALSE(*cleared);
  EXPECT_EQ(s.report().kind(), Case::snapshot);
  EXPECT_EQ(fnd::isExcludedFromBackup(fnd::URL::fileURL(lockPath())), true);
}

TEST_F(TunnelStatusTest, SizeLimitsAreOneToFourKibibytesInclusive) {
  // The lower limit is one byte, not one kibibyte: the 188-byte record is accepted elsewhere, and
  // only the empty file is refused below.
  const std::string base = kValidRunning;
  // Pad with a string value of an extra key so that the record stays valid JSON of the exact size.
  auto ofSize = [&](std::size_t size) {
    // Drops the closing brace and opens the extra string, giving 187 + 8 = 195 bytes. The tail
    // closing the string and the object takes 2 more, so a size of 4096 needs 4096 - 195 - 2 =
    // 3899 padding characters. A size below 197 would wrap the unsigned subtraction.
    const std::string head = base.substr(0, base.size() - 1) + R"(,"pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  ASSERT_EQ(ofSize(4096).size(), 4096u);
  EXPECT_EQ(reportFor(ofSize(4096)).kind(), Case::snapshot);
  EXPECT_EQ(reportFor(ofSize(4097)).kind(), Case::unavailable);
  EXPECT_EQ(reportFor("").kind(), Case::unavailable);
}

TEST_F(TunnelStatusTest, SymbolicLinkInPlaceOfTheStatusFileIsUnavailableAndNotFollowed) {
  Store s = store();
  // The target holds a valid record, so following the link would show up as a snapshot. Once the
  // target is removed, following it would look like a missing file and give absent. Unavailable in
  // both cases shows that the link itself is what gets refused.
  const std::string target = root_.root() + "/elsewhere.json";
  writeFile(target, kValidRunning);
  std::filesystem::create_symlink(target, statusPath());
  EXPECT_EQ(s.report().kind(), Case::unavailable);
  std::filesystem::remove(target);  // a dangling link is still a link, not a missing file
  EXPECT_EQ(s.report().kind(), Case::unavailable);
}

// A FIFO, a directory and a device where a file should be: unavailable at once, never a hang.
TEST_F(TunnelStatusTest, NonRegularFilesInPlaceOfEitherFileAreUnavailable) {
  struct Place {
    const char* what;
    std::function<bool(const std::string&)> make;  // false: cannot be made here
  };
  const std::vector<Place> places = {
      {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
      {"device", [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
      {"symbolic link", [](const std::string& p) { return ::symlink("/dev/null", p.c_str()) == 0; }},
  };
  for (const char* which : {"status", "lock"}) {
    for (const Place& place : places) {
      Store s = store();
      const std::string path = std::string(which) == "status" ? statusPath() : lockPath();
      // With a valid record in place, only the lock file can be the reason for the refusal. In the
      // status round nothing may be written first, since the odd file has to be created at that
      // very path.
      if (std::string(which) == "lock") writeFile(statusPath(), kValidRunning);
      if (!place.make(path)) {
        // Making a device node takes privileges that a test run often lacks, so EPERM skips this
        // one kind. Any other error means the setup itself went wrong and fails the test.
        ASSERT_EQ(errno, EPERM) << place.what;
        std::cout << "[  SKIPPED ] a " << place.what << " cannot be made here: " << strerror(errno) << '\n';
        continue;
      }
      EXPECT_EQ(s.report().kind(), Case::unavailable) << place.what << " in place of the " << which << " file";
      // Both paths are cleared because a status round can also leave the lock file that report()
      // created, and mkfifo, mkdir, mknod and symlink all fail on an existing path. remove_all
      // copes with the directory and removes a symbolic link without touching its target.
      std::filesystem::remove_all(statusPath());
      std::filesystem::remove_all(lockPath());
    }
  }
}

TEST_F(TunnelStatusTest, WaitsForAWriterThatReleasesWithinTheSecond) {
  Store s = store();
  writeFile(statusPath(), kValidRunning);
  // The clock starts before the lock is requested, so the measured time covers the whole hold of
  // 500 ms. The lower bound of 400 ms leaves some slack, and the upper one is the reader's own
  // limit of a second.
  const auto start = std::chrono::steady_clock::now();
  LockHolder writer(lockPath(), LockHolder::Mode::exclusive, std::chrono::milliseconds(500));
  const Store::Report report = s.report();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(report.kind(), Case::snapshot);
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
}

TEST_F(TunnelStatusTest, GivesUpAfterAboutOneSecondOnAWriterThatHoldsOn) {
  Store s = store();
  writeFile(statusPath(), kValidRunning);
  LockHolder writer(lockPath(), LockHolder::Mode::exclusive, std::chrono::milliseconds(2000));
  // Here the clock starts after the writer is set up, as the reader's own patience is measured.
  // Staying below 1900 ms shows that the reader gave up by itself and was not let in when the 2000
  // ms hold ended.
  const auto start = std::chrono::steady_clock::now();
  const Store::Report report = s.report();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(report.kind(), Case::unavailable);
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  EXPECT_LT(waited, std::chrono::milliseconds(1900));
}

TEST_F(TunnelStatusTest, ReadsAlongsideAnotherReader) {
  Store s = store();
  writeFile(statusPath(), kValidRunning);
  LockHolder reader(lockPath(), LockHolder::Mode::shared, std::chrono::milliseconds(800));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.report().kind(), Case::snapshot);
  // Well under the other reader's 800 ms, so the snapshot came while that shared lock was still
  // held; a reader asking for an exclusive lock would have had to wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// A plain TEST and not the fixture, whose constructor already expects a store to be found.
TEST(TunnelStatusSharedTest, NoContainerGivesNoStore) {
  testing::ScopedEnv off("APP_GROUP_CONTAINERS", "");
  EXPECT_FALSE(TunnelStatus::shared().has_value());
}

TEST(TunnelStatusSharedTest, StoreNamesTheStatusFileInTheContainer) {
  AppGroupRoot root;
  std::optional<Store> s = TunnelStatus::shared();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->url().path(), root.statusPath());
  EXPECT_TRUE(s->url().isFileURL());
}

TEST(TunnelStatusCodingTest, EncodesOnlyTheKnownKeysAndRoundTrips) {
  Snapshot s{.session = {.id = *fnd::UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")},
             .revision = 3,
             .phase = Phase::stopping,
             .since = fnd::Date{100.25},
             .at = fnd::Date{200}};
  // The id was parsed from lower case but is written in upper case, and the unset began and
  // traffic are left out instead of being written as null. The comparison is on exact text, so the
  // order of the keys counts too.
  EXPECT_EQ(fnd::stringView(TunnelStatus::encodeSnapshot(s)),
            R"({"session":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},"revision":3,"phase":"stopping",)"
            R"("since":100.25,"at":200})");
  s.session.began = fnd::Date{50};
  // 2^64 - 1 has no exact double, so a detour through floating point in either direction would
  // break the round trip.
  s.traffic = TunnelStatus::Traffic{.up = 18446744073709551615u, .down = 1};
  const Snapshot back = TunnelStatus::decodeSnapshot(fnd::stringView(TunnelStatus::encodeSnapshot(s)));
  EXPECT_EQ(back, s);
  // Needs a check of its own: sessions compare by id alone, so the equality of sessions says
  // nothing about began.
  EXPECT_EQ(back.session.began, s.session.began);
}

TEST(TunnelStatusCodingTest, SessionsAreTheSameByIdAlone) {
  const fnd::UUID id;
  EXPECT_EQ((TunnelStatus::Session{id, fnd::Date{1}}), (TunnelStatus::Session{id, std::nullopt}));
  // Relies on a default-constructed UUID being a new one each time; the equal began dates must not
  // make the two sessions equal.
  EXPECT_NE((TunnelStatus::Session{id, fnd::Date{1}}), (TunnelStatus::Session{fnd::UUID(), fnd::Date{1}}));
}

// The reader over the steered seam: the real file system does what a test does not steer.
class TunnelStatusSeamTest : public TunnelStatusTest {
 protected:
  // The base constructor has already looked up the store, so the container exists when the record
  // is written. Tests of this fixture therefore start from a valid record, and any other result
  // comes from the steered call.
  void SetUp() override { writeFile(statusPath(), kValidRunning); }
  void TearDown() override {
    for (useconds_t s : calls.sleeps) EXPECT_EQ(s, 2000u) << "the lock is polled every 2 ms";
  }
  // Each call builds a new store, but all of them share one calls object. Its records add up over
  // the reads of a test, which matters when counts are compared after a second read.
  Store::Report read() { return Store(store().url(), calls).report(); }
  // Steers the reads of the status file; the reader reads no other file.
  void steerStatusReads(SteeredCalls::ReadHook hook) {
    calls.onRead = [this, hook = std::move(hook)](const std::string& file, int call, std::span<char> buffer,
                                                  const SteeredCalls::RealRead& real) -> Outcome {
      // An empty outcome hands the call on to the real file system.
      if (file != statusPath()) return std::nullopt;
      return hook(file, call, buffer, real);
    };
  }
  // After every read: a lock taken was released explicitly, every descriptor is closed.
  void expectCleanedUp() {
    EXPECT_TRUE(calls.openFiles.empty()) << "a descriptor was left open";
    // Closing the descriptor would drop a flock as well, so a lock that merely ended with its file
    // is recorded apart and counts as a failure here.
    EXPECT_TRUE(calls.lockedFiles.empty() && calls.closedHoldingLock.empty()) << "the lock was not released";
  }
  SteeredCalls calls;
};

TEST_F(TunnelStatusSeamTest, FileThatGrowsDuringTheReadIsUnavailable) {
  steerStatusReads([](const std::string&, int call, std::span<char> buffer, const SteeredCalls::RealRead&) -> Outcome {
    // The first read delivers the record as it is, and later ones keep offering one more byte. The
    // reader can notice this only by reading on past the size it took. A trailing space is still
    // valid JSON, so the refusal has to come from the size and not from the parser.
    if (call == 0) return std::nullopt;
    buffer[0] = ' ';  // the writer appended a byte after the size was taken
    return 1;
  });
  EXPECT_EQ(read().kind(), Case::unavailable);
  expectCleanedUp();
}

TEST_F(TunnelStatusSeamTest, FileThatShrinksDuringTheReadIsUnavailable) {
  steerStatusReads([](const std::string&, int call, std::span<char> buffer, const SteeredCalls::RealRead& real) {
    if (call == 0) return Outcome(real(buffer.size() / 2));
    return Outcome(0);  // end of file before the reported size
  });
  EXPECT_EQ(read().kind(), Case::unavailable);
  expectCleanedUp();
}

TEST_F(TunnelStatusSeamTest, ShortAndInterruptedReadsAreCompleted) {
  steerStatusReads([](const std::string&, int call, std::span<char>, const SteeredCalls::RealRead& real) {
    // Calls 0, 2, 4 and so on are interrupted, and the others deliver at most 10 bytes. The 188
    // bytes thus need at least 19 successful reads, each right after an EINTR, and the pieces must
    // be joined in the right order to parse.
    if (call % 2 == 0) return SteeredCalls::fail(EINTR);
    return Outcome(real(10));
  });
  EXPECT_EQ(read().kind(), Case::snapshot);
  expectCleanedUp();
}

TEST_F(TunnelStatusSeamTest, ReadErrorIsUnavailable) {
  steerStatusReads(
      [](const std::string&, int, std::span<char>, const SteeredCalls::RealRead&) { return SteeredCalls::fail(EIO); });
  EXPECT_EQ(read().kind(), Case::unavailable);
  expectCleanedUp();
}

TEST_F(TunnelStatusSeamTest, InterruptedLockIsRetried) {
  // The first three attempts are interrupted; the fourth takes the lock and the fifth releases it.
  calls.onFlock = [](const std::string&, int call) { return call < 3 ? SteeredCalls::fail(EINTR) : Outcome(0); };
  EXPECT_EQ(read().kind(), Case::snapshot);
  // One sleep follows each of the three interrupted attempts, so EINTR goes through the same
  // polling as a busy lock and does not retry in a tight loop.
  EXPECT_EQ(calls.sleeps.size(), 3u);
  ASSERT_FALSE(calls.flocks.empty());
  EXPECT_EQ(calls.flocks.front().second, LOCK_SH | LOCK_NB);
  expectCleanedUp();
}

TEST_F(TunnelStatusSeamTest, OtherLockErrorsFailAtOnce) {
  calls.onFlock = [](const std::string&, int) { return SteeredCalls::fail(ENOLCK); };
  EXPECT_EQ(read().kind(), Case::unavailable);
  // ENOLCK does not mean that somebody else holds the lock, so waiting cannot help: one attempt,
  // no sleep, and no unlock afterwards.
  EXPECT_EQ(calls.sleeps.size(), 0u);
  EXPECT_EQ(calls.flocks.size(), 1u) << "no unlock for a lock never taken";
  expectCleanedUp();
}

TEST_F(TunnelStatusSeamTest, LockDeadlineIsOneSecondOnTheBootClock) {
  // The steered clock moves on by 0.1 s with each reading, so the deadline arrives after about ten
  // readings however fast the test runs.
  calls.clockStep = 0.1;
  calls.onFlock = [](const std::string&, int) { return SteeredCalls::fail(EWOULDBLOCK); };
  EXPECT_EQ(read().kind(), Case::unavailable);
  // Deadline taken at 1000.1; attempts continue while the clock reads below 1001.1.
  EXPECT_GE(calls.sleeps.size(), 8u);
  // Readings from 1000.2 to 1001.0 would allow nine attempts. The range of 8 to 10 leaves room for
  // rounding in the repeated sums of 0.1.
  EXPECT_LE(calls.sleeps.size(), 10u);
  expectCleanedUp();
}

TEST_F(TunnelStatusSeamTest, BackupAttributeFailures) {
  int error = ENOTSUP;  // a file system without user attributes is fine
  // The hook captures error by reference, so the assignment further down changes what the second
  // read meets without installing a new hook.
  calls.onSetxattr = [&](const std::string&, int) { return SteeredCalls::fail(error); };
  EXPECT_EQ(read().kind(), Case::snapshot);
  error = EPERM;
  EXPECT_EQ(read().kind(), Case::unavailable);
  // The second read adds no flock call at all, which shows that the attribute is set before the
  // lock is requested and that a real failure there ends the read.
  EXPECT_EQ(calls.flocks.size(), 2u) << "locked and unlocked once, for the first read only";
  expectCleanedUp();
}

TEST_F(TunnelStatusSeamTest, OpenFailuresOfTheStatusFile) {
  struct Row {
    int error;
    Case expected;
  };
  // Only ENOENT may be reported as absent. Running out of descriptors, missing permission or a
  // symbolic link says nothing about whether a tunnel record exists, so these must stay
  // distinguishable from a missing file.
  for (Row row : {Row{ENOENT, Case::absent}, Row{EMFILE, Case::unavailable}, Row{EACCES, Case::unavailable},
                  Row{ELOOP, Case::unavailable}}) {
    calls.onOpen = [&](const std::string& file, int) {
      return file == statusPath() ? SteeredCalls::fail(row.error) : std::nullopt;
    };
    EXPECT_EQ(read().kind(), row.expected) << strerror(row.error);
    expectCleanedUp();
  }
}

TEST_F(TunnelStatusSeamTest, OpensBothFilesWithTheRequiredFlags) {
  ASSERT_EQ(read().kind(), Case::snapshot);
  const std::optional<SteeredCalls::Opening> lock = calls.lastOpenOf(lockPath());
  const std::optional<SteeredCalls::Opening> status = calls.lastOpenOf(statusPath());
  ASSERT_TRUE(lock && status);
  // The flags are compared exactly, so an added flag fails as well. O_NOFOLLOW refuses a symbolic
  // link at the path, O_NONBLOCK keeps the open from hanging on a FIFO, and O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile. Only the lock file gets O_CREAT; the status file
  // is opened read-only and is never created by the reader.
  EXPECT_EQ(lock->flags, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(lock->mode, 0600u);
  EXPECT_EQ(status->flags, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  expectCleanedUp();
}

}  // namespace
}  // namespace wexl
