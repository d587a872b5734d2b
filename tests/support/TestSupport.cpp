/*
 * Gives tests temporary directories, environment changes that undo themselves, file helpers, child
 * processes and polling. The scoped types acquire in the constructor and restore or clean up in
 * the destructor, so they must be ended in reverse order when they touch the same variable. Child
 * processes are started with posix_spawn and reaped with waitpid, which is retried when a signal
 * interrupts it.
 */
#include "support/TestSupport.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace wexl::testing {

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wexl-test.XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
  // which then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is copied before the change, since setenv may invalidate the pointer from
  // getenv. A variable that was unset stays distinct from an empty one and is unset again at the
  // end.
  if (const char* old = ::getenv(name)) previous_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

AppGroupRoot::AppGroupRoot() : env_("APP_GROUP_CONTAINERS", directory_.path()) {}

std::string AppGroupRoot::container() const {
  return root() + "/Q4T7M1XRBD.group.co.vek.wexl.shared";
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  // Closing flushes the buffer, so a write error such as a full disk shows in the check that
  // follows.
  out.close();
  // A failed assertion returns from this function only; the caller carries on with the test marked
  // as failed.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

LockHolder::LockHolder(const std::string& path, Mode mode, std::chrono::milliseconds holdFor) {
  int ready[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 makes as
  // its standard output.
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
  const std::string millis = std::to_string(holdFor.count());
  std::vector<const char*> argv = {WEXL_HOLD_LOCK_PROGRAM, path.c_str(),
                                   mode == Mode::exclusive ? "exclusive" : "shared", millis.c_str(), nullptr};
  const int rc =
      ::posix_spawn(&pid_, WEXL_HOLD_LOCK_PROGRAM, &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (rc != 0) {
    ::close(ready[0]);
    throw std::runtime_error("cannot start the lock holder");
  }
  // The parent has closed its own write end by now, so a child that dies without a word gives end
  // of file here instead of an endless wait.
  char line[16] = {};
  ssize_t n;
  do {
    n = ::read(ready[0], line, sizeof line - 1);
  } while (n < 0 && errno == EINTR);
  ::close(ready[0]);
  if (n <= 0 || std::string_view(line, static_cast<std::size_t>(n)).substr(0, 6) != "locked") {
    throw std::runtime_error("the lock holder did not take the lock");
  }
}

// The child is waited for but not told to stop, so this blocks until it exits by itself.
LockHolder::~LockHolder() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input) {
  // Files instead of pipes let the child write any amount before the parent reads, with no full
  // pipe to block on.
  TemporaryDirectory io;
  const std::string in = io.path() + "/in", out = io.path() + "/out", err = io.path() + "/err";
  writeFile(in, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the first argument must be a usable path to the program.
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with status 3 gives 3 and signal 0; a death by SIGKILL gives -1 and signal 9. The
  // output is read before `io` removes its directory.
  return ProgramResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err),
                       WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return fds;
  // The listing has a descriptor of its own, which is closed before the return and so must not be
  // reported.
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  ::closedir(listing);
  return fds;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds every) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  // One last check catches a condition that came true during the final sleep, and makes a limit of
  // zero still test once.
  return done();
}

std::string ownExecutable() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace wexl::testing
