// Helpers for hermetic tests: temporary directories, environment overrides, a fresh app group
// container, a child process that holds a flock, other programs run to their end, and what a test
// looks at around them (open descriptors, a condition waited for, the test program itself).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wexl::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets (or, with no value, unsets) an environment variable for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Points $APP_GROUP_CONTAINERS at a fresh temporary root for the object's life.
class AppGroupRoot {
 public:
  AppGroupRoot();
  const std::string& root() const { return directory_.path(); }
  // The container directory of the Wexl app group (not created until something looks it up).
  std::string container() const;
  std::string statusPath() const { return container() + "/tunnel-status.json"; }

 private:
  TemporaryDirectory directory_;
  ScopedEnv env_;
};

// Writes `contents` to `path`, replacing it. Fails the test on error.
void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);

// A child process holding a flock on a file for a while. The constructor returns once the lock is held.
class LockHolder {
 public:
  enum class Mode { exclusive, shared };
  LockHolder(const std::string& path, Mode mode, std::chrono::milliseconds holdFor);
  ~LockHolder();  // waits for the child
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  pid_t pid_ = -1;
};

struct ProgramResult {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
  int signal = 0;  // the signal that ended it, when one did
};

// Runs a program with `input` on its standard input and waits for it; the environment is inherited.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input = "");

// The descriptors this process has open now (from /proc/self/fd).
std::set<int> openDescriptors();

// Checks `done` every `every` until it holds or `limit` has passed, and once more then (the limit is a
// guard against hangs, not a measurement). True when it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
               std::chrono::milliseconds every = std::chrono::milliseconds(1));

// The path of the running test program.
std::string ownExecutable();

}  // namespace wexl::testing
