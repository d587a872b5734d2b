// A system-call seam for fault tests of writers: each call can be steered by a hook, and the seam keeps
// account of what is open and locked, so that a test can show that a failure left nothing behind.
//
// A hook gets the file a call is about (the path it was opened by, or the name it is given) and how
// many times the hook ran before, and gives an outcome: none lets the real call run; a value is the
// call's result (set errno with `fail`). A write hook that gives a count of zero or more makes a short
// write of that many bytes, done for real. Not thread-safe: one test thread steers it.
#pragma once

#include <errno.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Foundation/SystemCalls.h>

namespace wexl::testing {

class SteeredCalls : public fnd::SystemCallsWrapper {
 public:
  using Outcome = std::optional<long>;
  using Hook = std::function<Outcome(const std::string& file, int call)>;

  // The outcome of a call that fails with `error`.
  static Outcome fail(int error) {
    errno = error;
    return -1;
  }

  Hook onOpen;           // open(2) and openat(2); `file` is the path, "<unnamed>" for O_TMPFILE
  Hook onFlock;          // `file` as opened
  Hook onWrite;          // `file` as opened
  Hook onFsync;          // `file` as opened
  Hook onLink;           // `file` is the new name
  Hook onRename;         // `file` is the old name
  Hook onUnlink;         // `file` is the name
  double clockStep = 0;  // seconds the boot clock advances per reading; 0: the real clock

  // Descriptors opened through the seam and not yet closed, with the file each was opened for.
  std::map<int, std::string> openFiles;
  // Files of the descriptors that hold a flock now (taken and neither released nor closed).
  std::multiset<std::string> lockedFiles;
  // Every flock made, in order: the file and the operation.
  std::vector<std::pair<std::string, int>> flocks;
  // Every sleep asked for, in microseconds.
  std::vector<useconds_t> sleeps;
  // Names linked into a directory, in order.
  std::vector<std::string> linkedNames;

  int open(const char* path, int flags, mode_t mode) override;
  int openat(int directory, const char* path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t write(int fd, const void* bytes, std::size_t size) override;
  int fsync(int fd) override;
  int flock(int fd, int operation) override;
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

  std::map<const Hook*, int> runs_;
  std::map<int, int> locks_;  // descriptor: how many flocks it holds (0 or 1)
  double clock_ = 1000;
};

// The descriptors this process has open now (from /proc/self/fd).
std::set<int> openDescriptors();

}  // namespace wexl::testing
