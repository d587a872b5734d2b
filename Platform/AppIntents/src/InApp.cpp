#include "AppIntents/InApp.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <Foundation/Error.h>

#include "AppIntents/Runner.h"
#include "InAppWire.h"

extern char** environ;

namespace ai {

namespace {

using Reason = InAppError::Reason;

// The largest declaration read; a real one is a few lines.
constexpr std::size_t kMaxDeclaration = 64 * 1024;
// How much of what the app says on its standard error is kept to explain a failure.
constexpr std::size_t kKeptStderr = 4096;

std::mutex& mainAppMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<std::string>& mainAppSlot() {
  static std::optional<std::string> identifier;
  return identifier;
}

std::string quoted(std::string_view text) {
  return "\u201C" + std::string(text) + "\u201D";
}

bool validIdentifier(std::string_view id) {
  if (id.empty() || id.size() > 255 || id.front() == '.') return false;
  for (char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Where declarations are looked for, in order.
std::vector<std::string> dataDirectories() {
  std::vector<std::string> dirs;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home != nullptr && home[0] == '/') {
    dirs.emplace_back(home);
  } else if (const char* user = std::getenv("HOME"); user != nullptr && user[0] == '/') {
    dirs.push_back(std::string(user) + "/.local/share");
  }
  std::string list = "/usr/local/share:/usr/share";
  if (const char* given = std::getenv("XDG_DATA_DIRS"); given != nullptr && given[0] != '\0') list = given;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    // Relative entries are invalid and ignored.
    if (!dir.empty() && dir[0] == '/') dirs.push_back(std::move(dir));
    start = end + 1;
  }
  return dirs;
}

// Why a file with status `st` can be changed by someone other than this user or root; empty when it
// cannot.
std::string changeableByOthers(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return "is owned by another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "can be written by other users";
  return {};
}

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct DeclarationJSON {
  std::string program;
  std::vector<std::string> arguments;
};

}  // namespace
}  // namespace ai

template <>
struct fnd::Codable<ai::DeclarationJSON> {
  static ai::DeclarationJSON decode(const KeyedDecodingContainer& c) {
    return {c.decode<std::string>("program"),
            c.decodeIfPresent<std::vector<std::string>>("arguments").value_or(std::vector<std::string>{})};
  }
};

namespace ai {

std::optional<std::string> mainAppIdentifier() {
  {
    std::lock_guard lock(mainAppMutex());
    if (mainAppSlot()) return mainAppSlot();
  }
  if (const char* given = std::getenv("APP_INTENTS_MAIN_APP"); given != nullptr && given[0] != '\0') {
    return std::string(given);
  }
  return std::nullopt;
}

void setMainAppIdentifier(std::optional<std::string> identifier) {
  std::lock_guard lock(mainAppMutex());
  mainAppSlot() = std::move(identifier);
}

AppDeclaration findAppDeclaration(std::string_view appIdentifier) {
  if (!validIdentifier(appIdentifier)) {
    throw InAppError(Reason::notDeclared, quoted(appIdentifier) + " is not an app identifier.");
  }
  const std::string relative = "/app-intents/apps/" + std::string(appIdentifier) + ".json";
  std::string searched;
  for (const std::string& dir : dataDirectories()) {
    const std::string path = dir + relative;
    searched += (searched.empty() ? "" : ", ") + path;
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      if (errno == ELOOP) throw InAppError(Reason::unsafe, "The app declaration " + path + " is a symbolic link.");
      throw InAppError(Reason::unsafe, "The app declaration " + path + " cannot be opened: " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      throw InAppError(Reason::unsafe, "The app declaration " + path + " is not a regular file.");
    }
    if (const std::string why = changeableByOthers(st); !why.empty()) {
      throw InAppError(Reason::unsafe, "The app declaration " + path + " " + why + "; it is not used.");
    }
    if (static_cast<std::size_t>(st.st_size) > kMaxDeclaration) {
      throw InAppError(Reason::unsafe, "The app declaration " + path + " is larger than a declaration can be.");
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    DeclarationJSON declared;
    try {
      declared = fnd::JSONDecoder().decode<DeclarationJSON>(text);
    } catch (const fnd::DecodingError& e) {
      throw InAppError(Reason::unsafe, "The app declaration " + path + " cannot be read: " + e.what());
    }
    if (declared.program.empty() || declared.program[0] != '/') {
      throw InAppError(Reason::unsafe, "The app declaration " + path + " names the program " +
                                           quoted(declared.program) + ", which is not an absolute path.");
    }
    struct stat program {};
    if (::stat(declared.program.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
        ::access(declared.program.c_str(), X_OK) != 0) {
      throw InAppError(Reason::unsafe, "The app declaration " + path + " names " + declared.program +
                                           ", which is not an executable program.");
    }
    if (const std::string why = changeableByOthers(program); !why.empty()) {
      throw InAppError(Reason::unsafe, "The program " + declared.program + " of " + quoted(appIdentifier) + " " + why +
                                           "; it is not started.");
    }
    return AppDeclaration{
        .file = path, .program = std::move(declared.program), .arguments = std::move(declared.arguments)};
  }
  throw InAppError(Reason::notDeclared, "No app " + quoted(appIdentifier) +
                                            " is declared to perform intents (looked for " + searched + ").");
}

std::optional<std::string> inAppSocketPath(std::string_view appIdentifier) {
  if (!validIdentifier(appIdentifier)) return std::nullopt;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  std::string path = std::string(runtime) + "/app-intents/" + std::string(appIdentifier);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return path;
}

bool runsInApp(const IntentInfo& info) {
  if (info.allowedExecutionTargets) return info.allowedExecutionTargets->contains(ExecutionTarget::main);
  return info.supportedModes.contains(IntentMode::foregroundDynamic);
}

namespace {

// What came back from the app's process.
struct Exchange {
  std::string reply;
  std::string stderrTail;
  int status = 0;
};

long long millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}

void stopAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string lastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// Starts the declared program with `request` on its standard input and collects its answer, within the
// time and size allowed.
Exchange exchange(const std::string& appIdentifier, const AppDeclaration& app, const std::string& request,
                  const InAppOptions& options) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fnd::throwPOSIXError(errno, "socketpair");
  Descriptor ours(pair[0]), theirs(pair[1]);
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) fnd::throwPOSIXError(errno, "pipe2");
  Descriptor errRead(errPipe[0]), errWrite(errPipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
  // Nothing else of the caller's reaches the app.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args;
  args.push_back(app.program);
  args.insert(args.end(), app.arguments.begin(), app.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, app.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    throw InAppError(Reason::couldNotStart, "The app " + quoted(appIdentifier) + " (" + app.program +
                                                ") could not be started: " + std::strerror(spawned) + ".");
  }
  theirs.reset();
  errWrite.reset();
  ::fcntl(ours.fd, F_SETFL, ::fcntl(ours.fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(errRead.fd, F_SETFL, ::fcntl(errRead.fd, F_GETFL) | O_NONBLOCK);
  Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  Exchange ex;
  std::size_t sent = 0;
  bool writing = true, replyOpen = true, stderrOpen = true, exited = false;
  char buffer[16384];
  try {
    while (replyOpen || stderrOpen || !exited) {
      const long long left = millisecondsLeft(deadline);
      if (left <= 0) {
        stopAndReap(pid);
        throw InAppError(Reason::timedOut, "The app " + quoted(appIdentifier) + " did not answer within " +
                                               std::to_string(options.timeout.count()) + " ms; it was stopped.");
      }
      pollfd fds[3];
      nfds_t count = 0;
      int replyIndex = -1, stderrIndex = -1, processIndex = -1;
      if (replyOpen || writing) {
        short events = 0;
        if (replyOpen) events |= POLLIN;
        if (writing) events |= POLLOUT;
        replyIndex = static_cast<int>(count);
        fds[count++] = {ours.fd, events, 0};
      }
      if (stderrOpen) {
        stderrIndex = static_cast<int>(count);
        fds[count++] = {errRead.fd, POLLIN, 0};
      }
      if (!exited && process.fd >= 0) {
        processIndex = static_cast<int>(count);
        fds[count++] = {process.fd, POLLIN, 0};
      }
      // Without a process descriptor, look for the exit every little while.
      const int wait = process.fd >= 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 10;
      const int ready = ::poll(fds, count, wait);
      if (ready < 0 && errno != EINTR) fnd::throwPOSIXError(errno, "poll");
      if (ready <= 0 && process.fd >= 0) continue;

      if (replyIndex >= 0 && writing && (fds[replyIndex].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        const ssize_t n = ::send(ours.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        // An app that stops reading early may still answer (a refusal): keep listening.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == request.size()) {
          writing = false;
          ::shutdown(ours.fd, SHUT_WR);
        }
      }
      if (replyIndex >= 0 && replyOpen && (fds[replyIndex].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = ::recv(ours.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          ex.reply.append(buffer, static_cast<std::size_t>(n));
          if (ex.reply.size() > options.maxReply) {
            stopAndReap(pid);
            throw InAppError(Reason::badReply, "The app " + quoted(appIdentifier) + " answered with more than " +
                                                   std::to_string(options.maxReply) + " bytes; the answer is refused.");
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          replyOpen = false;
          writing = false;
        }
      }
      if (stderrIndex >= 0 && (fds[stderrIndex].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = ::read(errRead.fd, buffer, sizeof buffer);
        if (n > 0) {
          ex.stderrTail.append(buffer, static_cast<std::size_t>(n));
          if (ex.stderrTail.size() > kKeptStderr) ex.stderrTail.erase(0, ex.stderrTail.size() - kKeptStderr);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          stderrOpen = false;
        }
      }
      if (!exited && (process.fd < 0 || (processIndex >= 0 && (fds[processIndex].revents & POLLIN) != 0))) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
          exited = true;
          ex.status = status;
        } else if (done < 0 && errno == ECHILD) {
          exited = true;  // reaped for us: a caller that ignores SIGCHLD learns no status
        }
      }
      // Once the app has gone, whatever it left in the pipes is all there is: whoever it left
      // holding them (a child of its own) does not keep the caller waiting.
      if (exited && !replyOpen && stderrOpen) {
        const ssize_t n = ::read(errRead.fd, buffer, sizeof buffer);
        if (n > 0) ex.stderrTail.append(buffer, static_cast<std::size_t>(n));
        stderrOpen = false;
      }
    }
  } catch (const fnd::ErrorException&) {
    if (!exited) stopAndReap(pid);
    throw;
  }
  return ex;
}

IntentResult resultFrom(const wire::Result& r) {
  IntentResult result;
  result.dialog = r.dialog;
  if (r.value) {
    ResultValue value{.type = {r.value->type}, .display = {r.value->title, r.value->subtitle}};
    for (const wire::Property& p : r.value->properties) value.properties.emplace_back(p.title, p.value);
    result.value = std::move(value);
  }
  if (r.snippet) result.snippet = Snippet{.typeName = r.snippet->type, .value = {}, .text = r.snippet->text};
  return result;
}

[[noreturn]] void throwError(const wire::Error& e) {
  // A code is a whole number a long holds; anything else from the app is no platform error's code.
  const bool code =
      e.code && std::isfinite(*e.code) && std::trunc(*e.code) == *e.code && *e.code >= -0x1p62 && *e.code <= 0x1p62;
  if (e.domain && code) {
    throw fnd::ErrorException(
        fnd::Error{.domain = *e.domain, .code = static_cast<long>(*e.code), .localizedDescription = e.message});
  }
  if (e.kind == "parameter") throw ParameterError(e.message);
  throw InAppError(e.kind == "refused" ? Reason::refused : Reason::failed, e.message);
}

std::string encodeReply(const wire::Reply& reply) {
  return std::string(fnd::stringView(fnd::JSONEncoder().encode(reply))) + "\n";
}

std::string errorReply(std::string kind, std::string message, std::optional<fnd::Error> platform = std::nullopt) {
  wire::Error e{.kind = std::move(kind), .message = std::move(message)};
  if (platform) {
    e.domain = platform->domain;
    e.code = static_cast<double>(platform->code);
  }
  try {
    return encodeReply({.result = std::nullopt, .error = e});
  } catch (const fnd::EncodingError&) {
    // A message that is not valid UTF-8.
    return encodeReply(
        {.result = std::nullopt,
         .error = wire::Error{.kind = e.kind, .message = "The intent failed with an unreadable message."}});
  }
}

// The result a reply stands for, or its error thrown.
IntentResult outcome(const std::string& app, const std::string& text) {
  wire::Reply reply;
  try {
    reply = fnd::JSONDecoder().decode<wire::Reply>(text);
  } catch (const fnd::DecodingError& e) {
    throw InAppError(Reason::badReply, "The app " + quoted(app) + " gave an answer that cannot be read: " + e.what());
  }
  if (reply.error) throwError(*reply.error);
  if (!reply.result)
    throw InAppError(Reason::badReply, "The app " + quoted(app) + " answered with neither a result nor an error.");
  return resultFrom(*reply.result);
}

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Sends the call to the app where it runs and listens, and gives its reply (empty when it closed without
// one); none when nobody listens, so that the program is started instead.
std::optional<std::string> replyFromRunningApp(const std::string& app, const AppDeclaration& declaration,
                                               const std::string& request, const InAppOptions& options) {
  const std::optional<std::string> path = inAppSocketPath(app);
  if (!path) return std::nullopt;
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd < 0) return std::nullopt;
  const sockaddr_un address = socketAddress(*path);
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    fnd::throwPOSIXError(errno, "getsockopt SO_PEERCRED", *path);
  }
  if (peer.uid != 0 && peer.uid != ::geteuid()) {
    throw InAppError(Reason::unsafe, "The process listening at " + *path + " belongs to another user (uid " +
                                         std::to_string(peer.uid) + "); the call is not sent.");
  }
  struct stat running {
  }, program{};
  const std::string exe = "/proc/" + std::to_string(peer.pid) + "/exe";
  if (peer.pid <= 0 || ::stat(exe.c_str(), &running) != 0 || ::stat(declaration.program.c_str(), &program) != 0 ||
      running.st_dev != program.st_dev || running.st_ino != program.st_ino) {
    throw InAppError(Reason::unsafe, "The process listening at " + *path + " is not " + declaration.program +
                                         "; the call is not sent.");
  }

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::string reply;
  std::size_t sent = 0;
  bool writing = true;
  char buffer[16384];
  for (;;) {
    const long long left = millisecondsLeft(deadline);
    if (left <= 0) {
      throw InAppError(Reason::timedOut, "The running app " + quoted(app) + " did not answer within " +
                                             std::to_string(options.timeout.count()) + " ms.");
    }
    pollfd p{socket.fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR) fnd::throwPOSIXError(errno, "poll");
    if (ready <= 0) continue;
    if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::send(socket.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == request.size()) {
        writing = false;
        ::shutdown(socket.fd, SHUT_WR);
      }
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        reply.append(buffer, static_cast<std::size_t>(n));
        if (reply.size() > options.maxReply) {
          throw InAppError(Reason::badReply, "The app " + quoted(app) + " answered with more than " +
                                                 std::to_string(options.maxReply) + " bytes; the answer is refused.");
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        return reply;
      }
    }
  }
}
}  // namespace

IntentResult performInApp(const IntentCall& call) {
  return performInApp(call, InAppOptions{});
}

IntentResult performInApp(const IntentCall& call, const InAppOptions& options) {
  const std::optional<std::string> app = options.appIdentifier ? options.appIdentifier : mainAppIdentifier();
  if (!app) {
    throw InAppError(Reason::notDeclared,
                     "No app is named to perform " + quoted(call.type) + " in: the calling process belongs to no app.");
  }
  const AppDeclaration declaration = findAppDeclaration(*app);
  wire::Request request{.type = call.type, .parameters = {}};
  for (const auto& [name, value] : call.parameters) request.parameters.push_back({name, value});
  std::string text;
  try {
    text = std::string(fnd::stringView(fnd::JSONEncoder().encode(request)));
  } catch (const fnd::EncodingError& e) {
    throw ParameterError(std::string("The intent's parameters cannot be handed to the app: ") + e.what());
  }
  if (text.size() > kMaxInAppRequest) {
    throw ParameterError("The intent's parameters are too large to hand to the app (more than " +
                         std::to_string(kMaxInAppRequest) + " bytes).");
  }
  if (std::optional<std::string> reply = replyFromRunningApp(*app, declaration, text, options)) {
    if (reply->empty()) {
      throw InAppError(Reason::died, "The running app " + quoted(*app) + " closed the call without answering.");
    }
    return outcome(*app, *reply);
  }
  const Exchange ex = exchange(*app, declaration, text, options);
  const std::string said = lastLine(ex.stderrTail);
  const std::string because = said.empty() ? "" : ": " + said;
  if (WIFSIGNALED(ex.status)) {
    throw InAppError(Reason::died, "The app " + quoted(*app) + " ended by signal " +
                                       std::to_string(WTERMSIG(ex.status)) + " without answering" + because);
  }
  if (ex.reply.empty()) {
    throw InAppError(Reason::died, "The app " + quoted(*app) + " ended (exit status " +
                                       std::to_string(WEXITSTATUS(ex.status)) + ") without answering" + because);
  }
  return outcome(*app, ex.reply);
}

std::string answerInAppRequest(const IntentRegistry& registry, std::string_view request) {
  if (request.size() > kMaxInAppRequest) {
    return errorReply("failed", "The request is larger than " + std::to_string(kMaxInAppRequest) + " bytes.");
  }
  wire::Request call;
  try {
    call = fnd::JSONDecoder().decode<wire::Request>(request);
  } catch (const fnd::DecodingError& e) {
    return errorReply("failed", std::string("The request is not an intent call: ") + e.what());
  }
  // By type name only: a title is for people, a call names the type.
  const std::optional<IntentInfo> info = registry.find(call.type);
  if (!info || info->typeName != call.type) {
    return errorReply("refused", "This app has no intent " + quoted(call.type) + ".");
  }
  if (!runsInApp(*info)) {
    return errorReply("refused", quoted(info->title) + " (" + info->typeName +
                                     ") does not run in the app's process; it is performed where it is called.");
  }
  std::vector<std::pair<std::string, std::string>> arguments;
  for (wire::Pair& p : call.parameters) arguments.emplace_back(std::move(p.name), std::move(p.value));
  try {
    const IntentResult result = IntentRunner().run(*info, arguments);
    wire::Result r{.dialog = result.dialog, .value = std::nullopt, .snippet = std::nullopt};
    if (result.value) {
      wire::Value v{.type = result.value->type.name,
                    .title = result.value->display.title,
                    .subtitle = result.value->display.subtitle,
                    .properties = {}};
      for (const auto& [title, value] : result.value->properties) v.properties.push_back({title, value});
      r.value = std::move(v);
    }
    if (result.snippet) r.snippet = wire::Snippet{result.snippet->typeName, result.snippet->text};
    try {
      return encodeReply({.result = std::move(r), .error = std::nullopt});
    } catch (const fnd::EncodingError& e) {
      return errorReply("failed", std::string("The intent's result cannot be handed back: ") + e.what());
    }
  } catch (const ParameterError& e) {
    return errorReply("parameter", e.what());
  } catch (const fnd::ErrorException& e) {
    return errorReply("failed", e.error().localizedDescription, e.error());
  } catch (const std::system_error& e) {
    const fnd::Error error = fnd::errorFrom(e);
    return errorReply("failed", error.localizedDescription, error);
  } catch (const std::exception& e) {
    return errorReply("failed", e.what());
  }
}

}  // namespace ai

namespace ai {

InAppListener::InAppListener(const IntentRegistry& registry, std::string appIdentifier) : registry_(registry) {
  std::optional<std::string> path = inAppSocketPath(appIdentifier);
  if (!path) {
    throw InAppError(Reason::notDeclared, "There is no runtime directory ($XDG_RUNTIME_DIR) to listen in for " +
                                              quoted(appIdentifier) + ".");
  }
  path_ = std::move(*path);
  const std::string dir = path_.substr(0, path_.rfind('/'));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fnd::throwPOSIXError(errno, "mkdir", dir);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) fnd::throwPOSIXError(errno, "lstat", dir);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    throw InAppError(Reason::unsafe, dir + " is not a directory of this user's alone; nobody listens there.");
  }
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd < 0) fnd::throwPOSIXError(errno, "socket");
  const sockaddr_un address = socketAddress(path_);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  // A socket that answers belongs to a running app; one left behind by an app that ended is replaced.
  Descriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.fd >= 0 && ::connect(probe.fd, raw, sizeof address) == 0) {
    throw InAppError(Reason::unsafe, "Another process already listens at " + path_ + ".");
  }
  struct stat old {};
  if (::lstat(path_.c_str(), &old) == 0 && !S_ISSOCK(old.st_mode)) fnd::throwPOSIXError(EADDRINUSE, "bind", path_);
  // Bound and listening under a name of its own first, then renamed into place: a caller that finds the
  // path can connect at once, and never falls back to starting the app while this one starts listening.
  std::string staging = dir + "/." + std::to_string(::getpid()) + ".listening";
  if (staging.size() >= sizeof(sockaddr_un::sun_path)) staging = path_;
  if (staging != path_) ::unlink(staging.c_str());
  const sockaddr_un stagingAddress = socketAddress(staging);
  const auto* stagingRaw = reinterpret_cast<const sockaddr*>(&stagingAddress);
  if (staging == path_) ::unlink(path_.c_str());
  if (::bind(socket.fd, stagingRaw, sizeof stagingAddress) != 0) fnd::throwPOSIXError(errno, "bind", staging);
  const auto unlinkStaging = [&] {
    if (staging != path_) ::unlink(staging.c_str());
  };
  if (::chmod(staging.c_str(), 0600) != 0 || ::listen(socket.fd, 16) != 0) {
    const int error = errno;
    unlinkStaging();
    fnd::throwPOSIXError(error, "listen", path_);
  }
  if (staging != path_ && ::rename(staging.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    unlinkStaging();
    fnd::throwPOSIXError(error, "rename", path_);
  }
  struct stat bound {};
  if (::lstat(path_.c_str(), &bound) == 0) {
    device_ = bound.st_dev;
    inode_ = bound.st_ino;
  }
  fd_ = socket.fd;
  socket.fd = -1;
}

InAppListener::~InAppListener() {
  // Only the socket this listener made: a later listener's stays.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) ::unlink(path_.c_str());
  ::close(fd_);
}

bool InAppListener::answerOne(std::chrono::milliseconds timeout) {
  Descriptor connection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (connection.fd < 0) return false;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(connection.fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      (peer.uid != 0 && peer.uid != ::geteuid())) {
    return true;  // another user's caller: closed unanswered
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string request;
  char buffer[16384];
  for (;;) {
    const long long left = millisecondsLeft(deadline);
    if (left <= 0) return true;
    pollfd p{connection.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return true;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return true;
    if (n == 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
    if (request.size() > kMaxInAppRequest) break;  // answered as too large, unread beyond
  }
  const std::string reply = answerInAppRequest(registry_, request);
  deadline = std::chrono::steady_clock::now() + timeout;
  for (std::size_t sent = 0; sent < reply.size();) {
    const long long left = millisecondsLeft(deadline);
    if (left <= 0) return true;
    pollfd p{connection.fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return true;
    const ssize_t n = ::send(connection.fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return true;
    }
  }
  return true;
}

}  // namespace ai
