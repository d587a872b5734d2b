// A system-call seam for fault tests of readers and writers: each call can be steered by a hook, and the
// seam keeps account of what is open and locked and writes down what it was asked, so that a test can
// show that a failure left nothing behind and that files were opened as they must be.
//
// A hook gets the file a call is about (the path it was opened by, or the name it is given; "" for a
// descriptor the seam did not open) and how many times the hook ran before, and gives an outcome: none
// lets the real call run; a value is the call's result (set errno with `fail`). A write hook that gives a
// count of zero or more makes a short write of that many bytes, done for real. A read hook also gets the
// caller's buffer and the real read: its value is read's result, with the bytes it put into the buffer
// itself (a file that holds more than it does) or read with `real` (a short read).
//
// Thread safety: none. The calls and the test's look at the records must not overlap; they may come from
// another thread when something orders them (a future's get, a join).
#pragma once

#include <errno.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <Foundation/SystemCalls.h>

namespace wexl::testing {

class SteeredCalls : public fnd::SystemCallsWrapper {
 public:
  using Outcome = std::optional<long>;
  using Hook = std::function<Outcome(const std::string& file, int call)>;
  // Reads at most `size` bytes (no more than the caller's buffer holds) into the caller's buffer, for real.
  using RealRead = std::function<ssize_t(std::size_t size)>;
  using ReadHook =
      std::function<Outcome(const std::string& file, int call, std::span<char> buffer, const RealRead& real)>;

  // An open(2) or openat(2) asked for.
  struct Opening {
    std::string file = {};  // as `onOpen` gets it
    int flags = 0;
    mode_t mode = 0;
    friend bool operator==(const Opening&, const Opening&) = default;
  };
  // An fsetxattr(2) asked for.
  struct Attribute {
    std::string file = {};  // as opened
    std::string name = {};
    std::string value = {};
    int flags = 0;
    friend bool operator==(const Attribute&, const Attribute&) = default;
  };

  // The outcome of a call that fails with `error`.
  static Outcome fail(int error) {
    errno = error;
    return -1;
  }

  Hook onOpen;           // open(2) and openat(2); `file` is the path, "<unnamed>" for O_TMPFILE
  ReadHook onRead;       // `file` as opened
  Hook onFlock;          // `file` as opened
  Hook onWrite;          // `file` as opened
  Hook onFsync;          // `file` as opened
  Hook onSetxattr;       // fsetxattr(2); `file` as opened
  Hook onLink;           // `file` is the new name
  Hook onRename;         // `file` is the old name
  Hook onUnlink;         // `file` is the name
  double clockStep = 0;  // seconds the boot clock advances per reading; 0: the real clock

  // Descriptors opened through the seam and not yet closed, with the file each was opened for.
  std::map<int, std::string> openFiles;
  // Files of the descriptors that hold a flock now (taken and neither released nor closed).
  std::multiset<std::string> lockedFiles;
  // Files whose descriptor was closed while it held a flock: the lock went with the close, not with an
  // explicit release.
  std::vector<std::string> closedHoldingLock;
  // Every open asked for, steered or not, in order.
  std::vector<Opening> opens;
  // Every flock made, in order: the file and the operation.
  std::vector<std::pair<std::string, int>> flocks;
  // Every extended attribute asked to be set, steered or not, in order.
  std::vector<Attribute> attributes;
  // Every sleep asked for, in microseconds.
  std::vector<useconds_t> sleeps;
  // Names linked into a directory, in order.
  std::vector<std::string> linkedNames;

  // The last open asked for `file`; none when there was none.
  std::optional<Opening> lastOpenOf(const std::string& file) const;

  int open(const char* path, int flags, mode_t mode) override;
  int openat(int directory, const char* path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t read(int fd, void* buffer, std::size_t size) override;
  ssize_t write(int fd, const void* bytes, std::size_t size) override;
  int fsync(int fd) override;
  int flock(int fd, int operation) override;
  int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) override;
  int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) override;
  int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) override;
  int unlinkat(int directory, const char* path, int flags) override;
  int closedir(DIR* directory) override;
  int usleep(useconds_t microseconds) override;
  double bootTime() override;

 private:
  Outcome steer(const Hook& hook, const std::string& file);
  std::string fileOf(int fd) const;
  void forget(int fd);

  std::map<const void*, int> runs_;  // hook: how many times it ran
  std::map<int, int> locks_;         // descriptor: how many flocks it holds (0 or 1)
  double clock_ = 1000;
};

}  // namespace wexl::testing
