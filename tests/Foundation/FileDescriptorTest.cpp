// An owned descriptor: closed once, through the seam it was made with, unless given up.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "Foundation/FileDescriptor.h"
#include "support/SteeredCalls.h"
#include "support/TestSupport.h"

namespace {

using fnd::FileDescriptor;
using wexl::testing::SteeredCalls;

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) >= 0;
}

TEST(FoundationFileDescriptor, ClosesOnceThroughItsSeamUnlessGivenUp) {
  wexl::testing::TemporaryDirectory directory;
  const std::string path = directory.path() + "/file";
  SteeredCalls calls;
  auto open = [&] { return calls.open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); };

  int a = open();
  {
    FileDescriptor owned(a, calls);
    FileDescriptor moved = std::move(owned);
    EXPECT_FALSE(owned.valid());  // a moved-from owner owns nothing
    EXPECT_EQ(moved.get(), a);
  }
  EXPECT_FALSE(isOpen(a));
  EXPECT_TRUE(calls.openFiles.empty()) << "closed through the seam";

  a = open();
  const int b = open();
  {
    FileDescriptor owned(a, calls);
    owned.reset(b);
    EXPECT_FALSE(isOpen(a)) << "reset closes what was owned";
    EXPECT_EQ(owned.get(), b);
    EXPECT_EQ(owned.release(), b);
    EXPECT_FALSE(owned.valid());
    EXPECT_EQ(owned.close(), 0) << "nothing owned, nothing to close";
  }
  EXPECT_TRUE(isOpen(b)) << "a descriptor given up stays open";
  EXPECT_EQ(calls.openFiles.size(), 1u);
  calls.close(b);

  const int c = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  FileDescriptor plain(c);
  EXPECT_EQ(plain.close(), 0);
  EXPECT_FALSE(isOpen(c));
  EXPECT_EQ(plain.get(), -1);
}

TEST(FoundationFileDescriptor, WriteAllFinishesInterruptedAndShortWrites) {
  wexl::testing::TemporaryDirectory directory;
  const std::string path = directory.path() + "/file";
  SteeredCalls calls;
  calls.onWrite = [](const std::string&, int call) -> SteeredCalls::Outcome {
    return call % 3 == 0 ? SteeredCalls::fail(EINTR) : SteeredCalls::Outcome(2);
  };
  FileDescriptor fd(calls.open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), calls);
  const std::string text = "written two bytes at a time";
  ASSERT_TRUE(fnd::writeAll(fd.get(), text.data(), text.size(), calls));
  fd.close();
  EXPECT_EQ(wexl::testing::readFile(path), text);

  calls.onWrite = [](const std::string&, int) { return SteeredCalls::fail(ENOSPC); };
  FileDescriptor full(calls.open(path.c_str(), O_WRONLY | O_CLOEXEC, 0), calls);
  errno = 0;
  EXPECT_FALSE(fnd::writeAll(full.get(), text.data(), text.size(), calls));
  EXPECT_EQ(errno, ENOSPC);
}

// A write that takes none of a non-empty rest used to be retried for ever, so that a file system that
// accepts nothing hung its writer. It fails with EIO at once; after that many calls the hook gives
// ENOSPC, so that a retrying writer fails here instead of hanging the suite.
TEST(FoundationFileDescriptor, WriteAllFailsWithEIOWhenAWriteTakesNothing) {
  wexl::testing::TemporaryDirectory directory;
  const std::string path = directory.path() + "/file";
  struct Row {
    const char* what;
    long firstWrite;     // what the first write takes; the writes after it take nothing
    std::size_t writes;  // calls made
    std::string kept;
  };
  for (const Row& row : {Row{"nothing taken at all", 0, 1, ""}, Row{"nothing taken of the rest", 4, 2, "some"}}) {
    SCOPED_TRACE(row.what);
    SteeredCalls calls;
    std::size_t writes = 0;
    calls.onWrite = [&](const std::string&, int call) -> SteeredCalls::Outcome {
      ++writes;
      if (call > 100) return SteeredCalls::fail(ENOSPC);
      return call == 0 ? row.firstWrite : 0;
    };
    FileDescriptor fd(calls.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), calls);
    const std::string text = "some bytes";
    errno = 0;
    EXPECT_FALSE(fnd::writeAll(fd.get(), text.data(), text.size(), calls));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(writes, row.writes);
    fd.close();
    EXPECT_EQ(wexl::testing::readFile(path), row.kept);
  }
  // Nothing to write is no failure, and asks nothing of the file.
  SteeredCalls calls;
  int writes = 0;
  calls.onWrite = [&](const std::string&, int) {
    ++writes;
    return SteeredCalls::Outcome(0);
  };
  FileDescriptor fd(calls.open(path.c_str(), O_WRONLY | O_CLOEXEC, 0), calls);
  EXPECT_TRUE(fnd::writeAll(fd.get(), "", 0, calls));
  EXPECT_EQ(writes, 0);
}

}  // namespace
