#include "AppKit/Workspace.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace ak {

namespace {

// Owns a posix_spawn file-actions object.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Owns a posix_spawn attributes object.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

}  // namespace

// LaunchServices' kLSUnknownErr: the platform's answer when a URL's handler did not open it.
constexpr long kLaunchUnknownError = -10810;
constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";

std::optional<fnd::Error> URLOpener::openReportingError(const fnd::URL& url) {
  if (open(url)) return std::nullopt;
  return notOpenedError(url);
}

fnd::Error notOpenedError(const fnd::URL& url) {
  return fnd::Error{.domain = kOSStatusErrorDomain,
                    .code = kLaunchUnknownError,
                    .localizedDescription = "The link " + url.absoluteString() + " could not be opened."};
}

bool ProgramURLOpener::open(const fnd::URL& url) {
  return !openReportingError(url);
}

std::optional<fnd::Error> ProgramURLOpener::openReportingError(const fnd::URL& url) {
  // A scheme is what makes the text a link; without one it could pass for an option of the opener.
  if (!url.scheme()) return notOpenedError(url);
  const char* configured = std::getenv("URL_OPENER");
  const std::string program = configured != nullptr && configured[0] != '\0' ? configured : "xdg-open";
  const std::string& argument = url.absoluteString();

  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return fnd::posixError(ENOMEM, "start " + program);
  // Standard input from /dev/null; every descriptor above standard error closed, whatever flags it was
  // opened with (another thread may have opened one without O_CLOEXEC).
  if (const int failed = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      failed != 0) {
    return fnd::posixError(failed, "start " + program);
  }
  if (const int failed = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1); failed != 0) {
    return fnd::posixError(failed, "start " + program);
  }
  // The opener starts with no signal blocked and the usual dispositions, whatever this process chose.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
  if (::posix_spawnattr_setsigmask(attributes.get(), &none) != 0 ||
      ::posix_spawnattr_setsigdefault(attributes.get(), &defaults) != 0 ||
      ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
    return fnd::posixError(EINVAL, "start " + program);
  }

  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, program.c_str(), actions.get(), attributes.get(), argv, environ);
  if (spawned != 0) return fnd::posixError(spawned, "start " + program);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fnd::posixError(errno, "wait for " + program);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  const std::string what = WIFEXITED(status) ? "it exited with status " + std::to_string(WEXITSTATUS(status))
                                             : "it was ended by signal " + std::to_string(WTERMSIG(status));
  return fnd::Error{.domain = kOSStatusErrorDomain,
                    .code = kLaunchUnknownError,
                    .localizedDescription = program + " could not open " + argument + ": " + what + "."};
}

Workspace::Workspace() : opener_(std::make_shared<ProgramURLOpener>()) {}

Workspace& Workspace::shared() {
  static Workspace* const workspace = new Workspace;
  return *workspace;
}

bool Workspace::open(const fnd::URL& url) {
  return !openReportingError(url);
}

std::optional<fnd::Error> Workspace::openReportingError(const fnd::URL& url) {
  std::shared_ptr<URLOpener> opener;
  {
    fnd::MutexLock lock(mutex_);
    opened_.push_back(url);
    opener = opener_;
  }
  return opener->openReportingError(url);
}

std::vector<fnd::URL> Workspace::opened() const {
  fnd::MutexLock lock(mutex_);
  return opened_;
}

void Workspace::setOpener(std::shared_ptr<URLOpener> opener) {
  fnd::MutexLock lock(mutex_);
  opener_ = opener ? std::move(opener) : std::make_shared<ProgramURLOpener>();
}

}  // namespace ak
