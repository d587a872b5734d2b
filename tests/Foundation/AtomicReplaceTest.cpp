// Replacing a file atomically: the temporary's life and its failures, and the removal of temporaries whose
// writers are gone, never of a live writer's.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Foundation/AtomicReplace.h"
#include "Foundation/Data.h"
#include "Foundation/FileDescriptor.h"
#include "support/SteeredCalls.h"
#include "support/TestSupport.h"

namespace {

using fnd::Data;
using wexl::testing::LockHolder;
using wexl::testing::SteeredCalls;
using wexl::testing::TemporaryDirectory;
using Outcome = SteeredCalls::Outcome;

constexpr char kTarget[] = "value";
constexpr char kPrefix[] = ".value.";  // the pattern of the target's temporaries

std::set<std::string> entriesOf(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

std::string contentsOf(const std::string& path) {
  return wexl::testing::readFile(path);
}

// A seam that refuses unnamed files, as some file systems do, so that temporaries are named at once.
void refuseUnnamedFiles(SteeredCalls& calls) {
  calls.onOpen = [](const std::string& file, int) -> Outcome {
    return file == "<unnamed>" ? SteeredCalls::fail(EOPNOTSUPP) : std::nullopt;
  };
}

// Whether some process holds a flock on the file at `path` (a fresh open file tries one without waiting).
bool isLocked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

void setAge(const std::string& path, std::chrono::seconds age) {
  const auto then = std::chrono::system_clock::now() - age;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch()).count();
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << std::strerror(errno);
}

class FoundationAtomicReplace : public ::testing::Test {
 protected:
  void SetUp() override { wexl::testing::writeFile(target(), "old value"); }

  const std::string& dir() const { return directory_.path(); }
  std::string target() const { return dir() + "/" + kTarget; }
  std::optional<std::system_error> replace(const std::string& text, SteeredCalls& calls,
                                           const fnd::ReplaceOptions& options = {}) {
    const Data bytes = fnd::dataFromString(text);
    return fnd::tryReplaceFile(dir(), kTarget, bytes, options, calls);
  }

  TemporaryDirectory directory_;
};

TEST_F(FoundationAtomicReplace, ReplacesTheFileWholeWithItsOwnModeAndLeavesNothingElse) {
  const mode_t previous = ::umask(022);
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0640}}) {
    for (const bool unnamed : {true, false}) {
      SCOPED_TRACE(std::to_string(mode) + (unnamed ? " unnamed" : " named at once"));
      SteeredCalls calls;
      if (!unnamed) refuseUnnamedFiles(calls);
      const std::string text(100 * 1024 + mode, unnamed ? 'u' : 'n');
      struct stat before {};
      ASSERT_EQ(::stat(target().c_str(), &before), 0);
      ASSERT_EQ(replace(text, calls, {.mode = mode}), std::nullopt);
      struct stat after {};
      ASSERT_EQ(::stat(target().c_str(), &after), 0);
      EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a rename, not rewritten in place";
      EXPECT_EQ(after.st_mode & 0777, mode);
      EXPECT_EQ(contentsOf(target()), text);
      EXPECT_EQ(entriesOf(dir()), std::set<std::string>{kTarget});
      EXPECT_TRUE(calls.openFiles.empty());
      EXPECT_TRUE(calls.lockedFiles.empty());
    }
  }
  ::umask(previous);
}

// At every moment a temporary has a name, its writer holds it locked, so no cleaner can take it for stale.
TEST_F(FoundationAtomicReplace, ATemporaryIsLockedWrittenAndFlushedBeforeItHasAName) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named at once");
    SteeredCalls calls;
    if (!unnamed) refuseUnnamedFiles(calls);
    std::vector<std::string> steps;
    calls.onWrite = [&](const std::string& file, int) -> Outcome {
      steps.push_back("write, locked " + std::to_string(calls.lockedFiles.count(file)));
      return std::nullopt;
    };
    calls.onFsync = [&](const std::string&, int) -> Outcome {
      steps.push_back("fsync");
      return std::nullopt;
    };
    calls.onLink = [&](const std::string& name, int) -> Outcome {
      steps.push_back("link " + std::string(fnd::isTemporaryName(name, kPrefix) ? "temporary" : name));
      return std::nullopt;
    };
    std::string renamed;
    calls.onRename = [&](const std::string& name, int) -> Outcome {
      renamed = name;
      steps.push_back("rename, locked " + std::to_string(isLocked(dir() + "/" + name)));
      return std::nullopt;
    };
    ASSERT_EQ(replace("new value", calls), std::nullopt);
    const std::vector<std::string> expected =
        unnamed ? std::vector<std::string>{"write, locked 1", "fsync", "link temporary", "rename, locked 1"}
                : std::vector<std::string>{"write, locked 1", "fsync", "rename, locked 1"};
    EXPECT_EQ(steps, expected);
    EXPECT_TRUE(fnd::isTemporaryName(renamed, kPrefix)) << renamed;
    EXPECT_EQ(contentsOf(target()), "new value");
  }
}

struct Fault {
  const char* what;
  bool unnamed;  // the file system takes unnamed files
  std::function<void(SteeredCalls&, const std::string& directory)> steer;
  int error;
  std::string call;  // the text before the temporary's name, or the whole text before ": <message>"
  bool namesTheTemporary;
};

// A failure at any step leaves the old file, no temporary, no descriptor open and no lock held.
TEST_F(FoundationAtomicReplace, AFailureAtAnyStepLeavesTheOldFileAndNoTemporary) {
  auto failOn = [](SteeredCalls::Hook SteeredCalls::*hook, int error, std::function<bool(const std::string&)> which) {
    return [hook, error, which](SteeredCalls& calls, const std::string&) {
      auto previous = calls.*hook;
      calls.*hook = [previous, error, which](const std::string& file, int call) -> Outcome {
        if (which(file)) return SteeredCalls::fail(error);
        return previous ? previous(file, call) : std::nullopt;
      };
    };
  };
  auto any = [](const std::string&) { return true; };
  auto temporary = [](const std::string& file) { return file == "<unnamed>" || fnd::isTemporaryName(file, kPrefix); };
  auto named = [](const std::string& file) { return fnd::isTemporaryName(file, kPrefix); };
  const std::vector<Fault> faults = {
      {"the directory cannot be opened", true,
       [](SteeredCalls& calls, const std::string& directory) {
         calls.onOpen = [directory](const std::string& file, int) -> Outcome {
           return file == directory ? SteeredCalls::fail(EACCES) : std::nullopt;
         };
       },
       EACCES, "open ", false},
      {"no unnamed file", true, failOn(&SteeredCalls::onOpen, EACCES, temporary), EACCES, "create a temporary file in ",
       false},
      {"no named file", false, failOn(&SteeredCalls::onOpen, ENOSPC, named), ENOSPC, "create a temporary file in ",
       false},
      {"the temporary cannot be locked", true, failOn(&SteeredCalls::onFlock, ENOLCK, any), ENOLCK, "flock ", true},
      {"the named temporary cannot be locked", false, failOn(&SteeredCalls::onFlock, ENOLCK, any), ENOLCK, "flock ",
       true},
      {"a failing write", true, failOn(&SteeredCalls::onWrite, ENOSPC, any), ENOSPC, "write ", true},
      {"a failing write of a named temporary", false, failOn(&SteeredCalls::onWrite, ENOSPC, any), ENOSPC, "write ",
       true},
      {"a short write, then a failing one", true,
       [](SteeredCalls& calls, const std::string&) {
         calls.onWrite = [](const std::string&, int call) -> Outcome {
           return call == 0 ? Outcome(3) : SteeredCalls::fail(EIO);
         };
       },
       EIO, "write ", true},
      {"a short write of a named temporary, then a failing one", false,
       [](SteeredCalls& calls, const std::string&) {
         calls.onWrite = [](const std::string&, int call) -> Outcome {
           return call == 0 ? Outcome(3) : SteeredCalls::fail(EIO);
         };
       },
       EIO, "write ", true},
      {"a failing fsync", true, failOn(&SteeredCalls::onFsync, EIO, temporary), EIO, "fsync ", true},
      {"a failing fsync of a named temporary", false, failOn(&SteeredCalls::onFsync, EIO, temporary), EIO, "fsync ",
       true},
      {"the temporary cannot be named", true, failOn(&SteeredCalls::onLink, EMLINK, any), EMLINK, "link ", true},
      {"a failing rename", true, failOn(&SteeredCalls::onRename, EXDEV, any), EXDEV, "rename ", true},
      {"a failing rename of a named temporary", false, failOn(&SteeredCalls::onRename, EXDEV, any), EXDEV, "rename ",
       true},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    const std::set<int> descriptorsBefore = wexl::testing::openDescriptors();
    SteeredCalls calls;
    if (!fault.unnamed) refuseUnnamedFiles(calls);
    fault.steer(calls, dir());
    const std::optional<std::system_error> failed = replace("new value", calls);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->code(), std::error_code(fault.error, std::generic_category()));
    const std::string what = failed->what();
    const std::string message = ": " + std::string(std::strerror(fault.error));
    EXPECT_TRUE(what.size() > message.size() &&
                what.compare(what.size() - message.size(), message.size(), message) == 0)
        << what;
    if (fault.namesTheTemporary) {
      const std::string head = fault.call + dir() + "/";
      ASSERT_EQ(what.substr(0, head.size()), head);
      EXPECT_TRUE(fnd::isTemporaryName(what.substr(head.size(), std::strlen(kPrefix) + 6), kPrefix)) << what;
      if (fault.call == "rename ") {
        EXPECT_NE(what.find(" to " + target() + ": "), std::string::npos) << what;
      }
    } else {
      EXPECT_EQ(what, fault.call + dir() + message);
    }
    EXPECT_EQ(contentsOf(target()), "old value");
    EXPECT_EQ(entriesOf(dir()), std::set<std::string>{kTarget}) << "a temporary was left behind";
    EXPECT_TRUE(calls.openFiles.empty()) << "a descriptor was left open";
    EXPECT_TRUE(calls.lockedFiles.empty()) << "a lock was left held";
    EXPECT_EQ(wexl::testing::openDescriptors(), descriptorsBefore);
  }
}

TEST_F(FoundationAtomicReplace, InterruptedShortWritesAndTakenNamesAreTriedAgain) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named at once");
    SteeredCalls calls;
    std::set<std::string> tried;
    if (!unnamed) {
      calls.onOpen = [&](const std::string& file, int) -> Outcome {
        if (file == "<unnamed>") return SteeredCalls::fail(EOPNOTSUPP);
        if (!fnd::isTemporaryName(file, kPrefix)) return std::nullopt;
        tried.insert(file);
        return tried.size() == 1 ? SteeredCalls::fail(EEXIST) : std::nullopt;  // the first name is taken
      };
    } else {
      calls.onLink = [](const std::string&, int call) -> Outcome {
        return call == 0 ? SteeredCalls::fail(EEXIST) : std::nullopt;
      };
    }
    calls.onFlock = [](const std::string&, int call) -> Outcome {
      return call < 3 ? SteeredCalls::fail(EINTR) : std::nullopt;
    };
    calls.onWrite = [](const std::string&, int call) -> Outcome {
      return call % 2 == 0 ? SteeredCalls::fail(EINTR) : Outcome(5);
    };
    const std::string text = "a value written five bytes at a time";
    ASSERT_EQ(replace(text, calls), std::nullopt);
    EXPECT_EQ(contentsOf(target()), text);
    EXPECT_EQ(entriesOf(dir()), std::set<std::string>{kTarget});
    if (unnamed) {
      EXPECT_EQ(calls.linkedNames.size(), 1u);
    } else {
      EXPECT_EQ(tried.size(), 2u) << "a second name after the first was taken";
    }
  }
}

// /proc is where an unprivileged writer names an unnamed file; without it, a privileged one links the
// descriptor itself.
TEST_F(FoundationAtomicReplace, WithoutProcTheDescriptorItselfIsLinked) {
  if (::geteuid() != 0) GTEST_SKIP() << "linking a descriptor itself needs CAP_DAC_READ_SEARCH";
  SteeredCalls calls;
  calls.onLink = [](const std::string&, int call) -> Outcome {
    return call == 0 ? SteeredCalls::fail(ENOENT) : std::nullopt;
  };
  ASSERT_EQ(replace("linked by descriptor", calls), std::nullopt);
  EXPECT_EQ(contentsOf(target()), "linked by descriptor");
  EXPECT_EQ(entriesOf(dir()), std::set<std::string>{kTarget});
}

TEST_F(FoundationAtomicReplace, TheDirectoryIsFlushedOnlyWhenAsked) {
  for (const bool sync : {false, true}) {
    SteeredCalls calls;
    std::vector<std::string> flushed;
    calls.onFsync = [&](const std::string& file, int) -> Outcome {
      flushed.push_back(file == dir() ? "directory" : "temporary");
      return std::nullopt;
    };
    ASSERT_EQ(replace("flushed", calls, {.syncDirectory = sync}), std::nullopt);
    const std::vector<std::string> expected =
        sync ? std::vector<std::string>{"temporary", "directory"} : std::vector<std::string>{"temporary"};
    EXPECT_EQ(flushed, expected);
  }
}

TEST_F(FoundationAtomicReplace, ThrowingFormThrowsTheFailure) {
  SteeredCalls calls;
  calls.onFsync = [](const std::string&, int) { return SteeredCalls::fail(EIO); };
  const Data bytes = fnd::dataFromString("new value");
  try {
    fnd::replaceFile(dir(), kTarget, bytes, {}, calls);
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EIO);
    EXPECT_EQ(std::string(e.what()).substr(0, 6), "fsync ");
  }
  EXPECT_EQ(contentsOf(target()), "old value");
}

TEST(FoundationTemporaryName, OnlyThePrefixAndSixLettersOrDigits) {
  const std::pair<const char*, bool> names[] = {
      {".value.AbC129", true},  {".value.000000", true},   {".value.zzzzzz", true},
      {".value.AbC12", false},  {".value.AbC1234", false}, {".value.AbC12-", false},
      {".value.AbC1 2", false}, {"value.AbC123", false},   {".other.AbC123", false},
      {".value.", false},       {"value", false},          {".value.\xC3\xA9\xC3\xA9\xC3\xA9", false},
  };
  for (const auto& [name, matches] : names) EXPECT_EQ(fnd::isTemporaryName(name, kPrefix), matches) << name;
  EXPECT_FALSE(fnd::isTemporaryName("AbC123", "")) << "an empty prefix matches nothing";
}

struct Leftover {
  const char* name;
  std::function<void(const std::string& path)> make;
  bool removed;
};

// Temporaries whose writers are gone are removed; a live writer's, anything else of the pattern and
// every other name stay.
TEST_F(FoundationAtomicReplace, RemovesOnlyTemporariesWhoseWritersAreGone) {
  auto file = [](const std::string& contents) {
    return [contents](const std::string& path) { wexl::testing::writeFile(path, contents); };
  };
  auto aged = [](std::chrono::seconds age) {
    return [age](const std::string& path) {
      wexl::testing::writeFile(path, "");
      setAge(path, age);
    };
  };
  const std::string outside = dir() + "/outside";
  wexl::testing::writeFile(outside, "not ours");
  const std::vector<Leftover> leftovers = {
      {".value.Killed", file("a writer was killed after naming it"), true},
      {".value.before", file("left by a writer of the time before temporaries were locked"), true},
      {".value.Empty0", aged(std::chrono::seconds(60)), true},
      {".value.Empty1", aged(std::chrono::seconds(0)), false},  // perhaps created a moment ago, not locked yet
      {".value.Live00", file("its writer is alive"), false},    // locked below
      {".value.Short", file("five letters"), false},
      {".value.Longer1", file("seven letters"), false},
      {".value.Bad-01", file("not a letter"), false},
      {"value.NoDot0", file("no leading dot"), false},
      {".other.Other0", file("another target's"), false},
      {".value.Link00", [&](const std::string& path) { ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); },
       false},
      {".value.Folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, false},
      {".value.Fifo00", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
  };
  std::set<std::string> expected = {kTarget, "outside"};
  std::size_t removable = 0;
  for (const Leftover& leftover : leftovers) {
    leftover.make(dir() + "/" + leftover.name);
    if (leftover.removed) {
      ++removable;
    } else {
      expected.insert(leftover.name);
    }
  }
  const LockHolder writer(dir() + "/.value.Live00", LockHolder::Mode::exclusive, std::chrono::milliseconds(300));

  const fnd::FileDescriptor directory(::open(dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  EXPECT_EQ(fnd::removeStaleTemporaries(directory.get(), kPrefix), removable);
  EXPECT_EQ(entriesOf(dir()), expected);
  EXPECT_EQ(contentsOf(outside), "not ours") << "a link is never followed";
  EXPECT_EQ(contentsOf(dir() + "/.value.Live00"), "its writer is alive");
}

// The cleaner locks the file it opened; if the name comes to name another file meanwhile (the stale one
// was removed and a new one took its name), that other file is not the one it may remove.
TEST_F(FoundationAtomicReplace, ANameThatNamesAnotherFileOnceLockedIsLeftAlone) {
  wexl::testing::writeFile(dir() + "/.value.Stale0", "stale");
  wexl::testing::writeFile(dir() + "/newcomer", "a new file under the same name");
  SteeredCalls calls;
  calls.onFlock = [&](const std::string& file, int call) -> Outcome {
    if (file == ".value.Stale0" && call == 0) {
      EXPECT_EQ(::rename((dir() + "/newcomer").c_str(), (dir() + "/.value.Stale0").c_str()), 0);
    }
    return std::nullopt;
  };
  const fnd::FileDescriptor directory(::open(dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  EXPECT_EQ(fnd::removeStaleTemporaries(directory.get(), kPrefix, calls), 0u);
  EXPECT_EQ(contentsOf(dir() + "/.value.Stale0"), "a new file under the same name");
  EXPECT_TRUE(calls.openFiles.empty());
  EXPECT_TRUE(calls.lockedFiles.empty());
}

TEST_F(FoundationAtomicReplace, EveryReplaceFirstRemovesTheStaleTemporariesOfItsPattern) {
  wexl::testing::writeFile(dir() + "/.value.Stale0", "stale");
  wexl::testing::writeFile(dir() + "/.other.Stale0", "another pattern");
  SteeredCalls calls;
  ASSERT_EQ(replace("new value", calls), std::nullopt);
  EXPECT_EQ(entriesOf(dir()), (std::set<std::string>{kTarget, ".other.Stale0"}));
  wexl::testing::writeFile(dir() + "/.shared.Stale0", "stale");
  ASSERT_EQ(replace("newer value", calls, {.temporaryPrefix = ".shared."}), std::nullopt);
  EXPECT_EQ(entriesOf(dir()), (std::set<std::string>{kTarget, ".other.Stale0"}));
  EXPECT_EQ(contentsOf(target()), "newer value");
}

// A child process: runs `body`, then exits with its status; `_exit` keeps the test's own state out of it.
pid_t child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Two processes replace one file over and over, each removing stale temporaries before its write: a
// cleaner that took a live writer's temporary would make that writer's rename fail.
TEST_F(FoundationAtomicReplace, ConcurrentWritersNeverRemoveEachOthersTemporaries) {
  constexpr int kRounds = 150;
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named at once");
    auto writer = [&](char letter) {
      return child([&, letter] {
        SteeredCalls calls;
        if (!unnamed) refuseUnnamedFiles(calls);
        const Data bytes(8 * 1024, static_cast<std::uint8_t>(letter));
        for (int i = 0; i < kRounds; ++i) {
          if (fnd::tryReplaceFile(dir(), kTarget, bytes, {}, calls)) return 1;
        }
        return 0;
      });
    };
    const pid_t a = writer('a');
    const pid_t b = writer('b');
    const int statusA = waitFor(a);
    const int statusB = waitFor(b);
    EXPECT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0) << "a write failed in the first writer";
    EXPECT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0) << "a write failed in the second writer";
    EXPECT_EQ(entriesOf(dir()), std::set<std::string>{kTarget});
    const std::string last = contentsOf(target());
    EXPECT_TRUE(last == std::string(8 * 1024, 'a') || last == std::string(8 * 1024, 'b'));
  }
}

// A writer stopped in a hook until it is killed, at the hook's call `stopAt` (earlier writes are short
// ones of 4 KiB): the temporary it leaves is certain.
pid_t writerKilledIn(const std::string& directory, SteeredCalls::Hook SteeredCalls::*hook, int stopAt, bool unnamed) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = child([&] {
    ::close(ready[0]);
    SteeredCalls calls;
    if (!unnamed) refuseUnnamedFiles(calls);
    calls.*hook = [&](const std::string&, int call) -> Outcome {
      if (call < stopAt) return Outcome(4096);
      if (::write(ready[1], "x", 1) != 1) ::_exit(2);
      ::pause();
      return std::nullopt;
    };
    const Data bytes(64 * 1024, 'k');
    fnd::tryReplaceFile(directory, kTarget, bytes, {}, calls);
    return 1;
  });
  ::close(ready[1]);
  char seen = 0;
  while (::read(ready[0], &seen, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  ::kill(pid, SIGKILL);
  waitFor(pid);
  return pid;
}

// 200 writers, killed at random moments: after one clean write, the target holds it and no temporary is
// left.
TEST_F(FoundationAtomicReplace, KilledWritersLeaveNothingAfterTheNextWrite) {
  constexpr int kWriters = 200;
  constexpr int kAtOnce = 25;
  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::set<std::string> written = {"old value"};
  for (int first = 0; first < kWriters; first += kAtOnce) {
    struct Running {
      pid_t pid;
      std::chrono::microseconds killAfter;
    };
    std::vector<Running> running;
    const auto start = std::chrono::steady_clock::now();
    for (int w = first; w < first + kAtOnce; ++w) {
      const char letter = static_cast<char>('A' + w % 26);
      const std::string value(64 * 1024 + w, letter);
      written.insert(value);
      const bool unnamed = w % 2 == 0;
      const pid_t pid = child([&] {
        SteeredCalls calls;
        if (!unnamed) refuseUnnamedFiles(calls);
        const Data bytes = fnd::dataFromString(value);
        for (;;) fnd::tryReplaceFile(dir(), kTarget, bytes, {}, calls);
        return 0;
      });
      ASSERT_GT(pid, 0);
      running.push_back({pid, std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random))});
    }
    std::sort(running.begin(), running.end(),
              [](const Running& a, const Running& b) { return a.killAfter < b.killAfter; });
    for (const Running& r : running) {
      std::this_thread::sleep_until(start + r.killAfter);
      ::kill(r.pid, SIGKILL);
    }
    for (const Running& r : running) {
      const int status = waitFor(r.pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "a writer ended by itself: " << status;
    }
    EXPECT_EQ(written.count(contentsOf(target())), 1u) << "the target holds a torn or unknown value";
  }
  // And two that are certain to leave a temporary: killed while it is named, unnamed and named at once.
  ASSERT_GT(writerKilledIn(dir(), &SteeredCalls::onRename, 0, true), 0);
  ASSERT_GT(writerKilledIn(dir(), &SteeredCalls::onWrite, 1, false), 0);
  std::size_t temporaries = 0;
  for (const std::string& name : entriesOf(dir())) {
    if (!fnd::isTemporaryName(name, kPrefix)) continue;
    ++temporaries;
    // A writer killed between creating a named temporary and locking it leaves it empty, and it is taken
    // for live until it is five seconds old: let that time pass.
    if (std::filesystem::file_size(dir() + "/" + name) == 0) setAge(dir() + "/" + name, std::chrono::seconds(10));
  }
  EXPECT_GE(temporaries, 2u);

  SteeredCalls calls;
  ASSERT_EQ(replace("the clean write", calls), std::nullopt);
  EXPECT_EQ(contentsOf(target()), "the clean write");
  EXPECT_EQ(entriesOf(dir()), std::set<std::string>{kTarget});
}

}  // namespace
