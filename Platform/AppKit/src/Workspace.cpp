#include "AppKit/Workspace.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Bus/Bus.h>

#include "AppKit/AppDeclaration.h"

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

// How a program started for a URL ended: it could not be started (`startError`, an errno), or its wait
// status.
struct Ran {
  int startError = 0;
  int waitError = 0;  // an errno: how it ended is not known
  int status = 0;
  bool succeeded() const {
    return startError == 0 && waitError == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

// Starts `argv` (its first element looked up on PATH when `searchPath`) with standard input from
// /dev/null, no descriptor above standard error, no signal blocked and the usual dispositions, and waits
// for it.
Ran runToEnd(const std::vector<std::string>& argv, bool searchPath) {
  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return {.startError = ENOMEM};
  // Every descriptor above standard error closed, whatever flags it was opened with (another thread may
  // have opened one without O_CLOEXEC).
  if (const int failed = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      failed != 0) {
    return {.startError = failed};
  }
  if (const int failed = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1); failed != 0) {
    return {.startError = failed};
  }
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
  if (::posix_spawnattr_setsigmask(attributes.get(), &none) != 0 ||
      ::posix_spawnattr_setsigdefault(attributes.get(), &defaults) != 0 ||
      ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
    return {.startError = EINVAL};
  }
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  pid_t child = -1;
  const int spawned =
      searchPath ? ::posix_spawnp(&child, argv[0].c_str(), actions.get(), attributes.get(), pointers.data(), environ)
                 : ::posix_spawn(&child, argv[0].c_str(), actions.get(), attributes.get(), pointers.data(), environ);
  if (spawned != 0) return {.startError = spawned};
  Ran ran;
  while (::waitpid(child, &ran.status, 0) < 0) {
    if (errno != EINTR) {
      ran.waitError = errno;
      break;
    }
  }
  return ran;
}

// "it exited with status 4", "it was ended by signal 9".
std::string howItEnded(int status) {
  return WIFEXITED(status) ? "it exited with status " + std::to_string(WEXITSTATUS(status))
                           : "it was ended by signal " + std::to_string(WTERMSIG(status));
}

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
  const Ran ran = runToEnd({program, url.absoluteString()}, true);
  if (ran.startError != 0) return fnd::posixError(ran.startError, "start " + program);
  if (ran.waitError != 0) return fnd::posixError(ran.waitError, "wait for " + program);
  if (ran.succeeded()) return std::nullopt;
  return fnd::Error{.domain = kOSStatusErrorDomain,
                    .code = kLaunchUnknownError,
                    .localizedDescription =
                        program + " could not open " + url.absoluteString() + ": " + howItEnded(ran.status) + "."};
}

namespace {

using namespace std::chrono_literals;

// How long the app has to answer a link handed over on the bus (it answers once it has opened it), and
// to start when the bus starts it.
constexpr std::chrono::microseconds kOpenTimeout = 120s;
constexpr std::chrono::microseconds kStartTimeout = 20s;
constexpr std::string_view kApplicationInterface = "org.freedesktop.Application";

fnd::Error appFailed(std::string text) {
  return fnd::Error{.domain = kOSStatusErrorDomain, .code = kLaunchUnknownError, .localizedDescription = std::move(text)};
}

// What became of a link handed to the app on the session bus.
struct OnTheBus {
  bool opened = false;
  std::optional<fnd::Error> failed = std::nullopt;  // the app was reached (or its name is held by another) and did not open it
  std::string notThere = {};                        // neither: why the bus could not reach the app, a sentence
};

OnTheBus openOnTheBus(const AppDeclaration& app, const fnd::URL& url) {
  const std::string name = app.displayName();
  if (!bus::validBusName(app.identifier)) return {.notThere = name + " has no name on the session bus."};
  bus::Connection* connection = bus::Connection::sessionForThisThread();
  if (connection == nullptr) return {.notThere = "There is no session bus."};
  std::string owner;
  try {
    std::optional<std::string> found = connection->ownerOf(app.identifier);
    if (!found) {
      try {
        connection->startService(app.identifier, kStartTimeout);
      } catch (const bus::Error& e) {
        return {.notThere = "The session bus cannot start " + name + " (" + e.what() + ")."};
      }
      found = connection->ownerOf(app.identifier);
      if (!found) return {.notThere = "The session bus started " + name + ", but it went away at once."};
    }
    owner = *found;
    const bus::Credentials who = connection->credentialsOf(owner);
    if (who.uid != 0 && who.uid != ::geteuid()) {
      return {.failed = appFailed("The owner of " + app.identifier + " on the session bus belongs to another user (uid " +
                                  std::to_string(who.uid) + "); " + url.absoluteString() + " is not handed to it.")};
    }
    if (!processRunsProgram(who.pid, app.program)) {
      return {.failed = appFailed("The owner of " + app.identifier + " on the session bus is not " + app.program + "; " +
                                  url.absoluteString() + " is not handed to it.")};
    }
    connection->callAndWait(
        owner, bus::objectPathFor(app.identifier), kApplicationInterface, "Open",
        [&](bus::Writer& w) {
          w.add(std::vector<std::string>{url.absoluteString()});
          w.open('a', "{sv}").close();
        },
        kOpenTimeout, false);
    return {.opened = true};
  } catch (const bus::Error& e) {
    if (e.name() == bus::kServiceUnknown || e.name() == bus::kNameHasNoOwner || e.name() == bus::kDisconnected ||
        !connection->isOpen()) {
      return {.notThere = name + " left the session bus before it took " + url.absoluteString() + "."};
    }
    if (e.name() == bus::kNoReply || e.name() == bus::kTimeout) {
      return {.failed = appFailed(name + " did not answer within " +
                                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kOpenTimeout).count()) +
                                  " s; it may still be opening " + url.absoluteString() + ".")};
    }
    return {.failed = appFailed(name + " could not open " + url.absoluteString() + ": " + e.what())};
  }
}

// The app's program, started to open `url` without its session service.
std::optional<fnd::Error> openWithProgram(const AppDeclaration& app, const fnd::URL& url) {
  std::vector<std::string> argv{app.program};
  argv.insert(argv.end(), app.openArguments.begin(), app.openArguments.end());
  argv.push_back(url.absoluteString());
  const Ran ran = runToEnd(argv, false);
  if (ran.startError != 0) {
    return fnd::posixError(ran.startError, app.displayName() + " (" + app.program + ") could not be started to open " +
                                               url.absoluteString());
  }
  if (ran.succeeded()) return std::nullopt;
  std::string command = app.program;
  for (const std::string& argument : app.openArguments) command += " " + argument;
  const std::string ended = ran.waitError != 0 ? std::string("how it ended is not known: ") + std::strerror(ran.waitError)
                                               : howItEnded(ran.status);
  return appFailed(app.displayName() + " could not open " + url.absoluteString() + ": " + command + " " +
                   ended.substr(ended.starts_with("it ") ? 3 : 0) + ".");
}

}  // namespace

bool DesktopURLOpener::open(const fnd::URL& url) {
  return !openReportingError(url);
}

std::optional<fnd::Error> DesktopURLOpener::openReportingError(const fnd::URL& url) {
  const std::optional<std::string> scheme = url.scheme();
  if (!scheme) return notOpenedError(url);
  if (const char* configured = std::getenv("URL_OPENER"); configured != nullptr && configured[0] != '\0') {
    return ProgramURLOpener().openReportingError(url);
  }
  // Why the app itself was not reached, in sentences, for when the opener program fails too.
  std::string notReached;
  try {
    const AppDeclaration app = findAppDeclarationForScheme(*scheme);
    const OnTheBus viaBus = openOnTheBus(app, url);
    if (viaBus.opened) return std::nullopt;
    if (viaBus.failed) return viaBus.failed;
    if (!app.openArguments.empty()) return openWithProgram(app, url);
    notReached = viaBus.notThere + " " + app.displayName() + " declares no other way to open links.";
  } catch (const AppDeclarationError& e) {
    notReached = e.what();
    // "There is no session bus, and no app declares …": the likely reason the opener fails too.
    if (bus::Connection::sessionForThisThread() == nullptr && notReached.starts_with("No ")) {
      notReached = "There is no session bus, and n" + notReached.substr(1);
    }
  }
  const Ran ran = runToEnd({"xdg-open", url.absoluteString()}, true);
  if (ran.succeeded()) return std::nullopt;
  const std::string opener =
      ran.startError != 0 ? std::string("could not be started: ") + std::strerror(ran.startError)
      : ran.waitError != 0 ? std::string("ended, how is not known: ") + std::strerror(ran.waitError)
                           : howItEnded(ran.status).substr(3);
  return fnd::Error{.domain = kOSStatusErrorDomain,
                    .code = kApplicationNotFoundError,
                    .localizedDescription = "No app could be reached to open " + url.absoluteString() + ". " +
                                            notReached + " xdg-open, the last resort, " + opener + "."};
}

Workspace::Workspace() : opener_(std::make_shared<DesktopURLOpener>()) {}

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
  opener_ = opener ? std::move(opener) : std::make_shared<DesktopURLOpener>();
}

}  // namespace ak
