// The caller's side of performing in the app: over the session bus to the running app, else the
// declared program started for the one call.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <Bus/Bus.h>
#include <Foundation/Error.h>
#include <Foundation/FileDescriptor.h>

#include "AppIntents/InApp.h"
#include "InAppCommon.h"

// Performs an intent in another process and turns the answer into an IntentResult or a thrown
// error. performInApp first offers the call to the session bus, then starts the declared program
// only if that route returns nothing. An empty optional therefore has a strict meaning: the app
// did not receive the call, so a second try cannot perform the intent twice. Any failure after
// delivery must throw instead. On both routes the answer becomes a wire::Reply that passes through
// detail::outcome. The only state kept between calls is a per-thread note of the last bus owner
// that was checked.
extern char** environ;

namespace ai {

namespace {

using Reason = InAppError::Reason;
using detail::quoted;
using Descriptor = fnd::FileDescriptor;

// How much of what the app says on its standard error is kept to explain a failure.
constexpr std::size_t kKeptStderr = 4096;

// What came back from the app's process.
struct Exchange {
  // Raw bytes in order of arrival, not yet decoded. The size limit is applied while they are
  // collected.
  std::string reply;
  std::string stderrTail;
  // The undecoded wait status, to be read with WIFSIGNALED and its kin. It stays 0, which reads as
  // a normal exit, when the kernel reaped the child and no status could be had.
  int status = 0;
};

// Rounds toward zero, so 0.9 ms left counts as 0, and goes negative once the deadline has passed.
// Callers must treat anything from 0 down as expired and not hand it to poll, where a negative
// wait means forever.
long long millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}

// SIGKILL cannot be caught or ignored, so the wait that follows ends soon. Without the wait the
// child would remain as a zombie. Call it only for a child that has not been reaped yet, since the
// number may be reused afterwards.
void stopAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  // Only an interrupted wait is repeated. Any other failure, such as ECHILD, ends the loop because
  // there is nothing left to reap.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Trailing line ends are cut first, or the last line would come out empty: "loading\nno such
// file\n" gives "no such file". Text without a newline is returned whole, and empty text stays
// empty.
std::string lastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// Starts the declared program with `request` on its standard input and collects its answer, within the
// time and size allowed.
Exchange exchange(const std::string& appIdentifier, const AppDeclaration& app, const std::string& request,
                  const InAppOptions& options) {
  // One socket serves as both standard input and standard output of the app. Unlike a pipe, a
  // socket can be written with MSG_NOSIGNAL and shut down in one direction while the other stays
  // open. Close-on-exec keeps these descriptors out of programs that other threads start
  // meanwhile.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fnd::throwPOSIXError(errno, "socketpair");
  Descriptor ours(pair[0]), theirs(pair[1]);
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) fnd::throwPOSIXError(errno, "pipe2");
  Descriptor errRead(errPipe[0]), errWrite(errPipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 survive into the program
  // while the originals are closed.
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  // Nothing else of the caller's reaches the app.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A blocked mask and ignored signals are both inherited across exec. The app therefore starts
  // with nothing blocked and every signal at its default action, whatever the calling thread had
  // set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args;
  args.push_back(app.program);
  args.insert(args.end(), app.arguments.begin(), app.arguments.end());
  // These pointers refer into the strings of args, so args must not change or go out of scope
  // before posix_spawn returns. The program's own path is argv[0], and the list ends with a null
  // pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Taken before the spawn, so the time needed to start the app counts against the timeout.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pid_t pid = -1;
  // The path is used as it stands, without a PATH search, and the caller's environment is passed
  // on. The error number is the return value; errno is not the place to look.
  const int spawned = ::posix_spawn(&pid, app.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    throw InAppError(Reason::couldNotStart, "The app " + quoted(appIdentifier) + " (" + app.program +
                                                ") could not be started: " + std::strerror(spawned) + ".");
  }
  // The parent's copies of the app's ends must go. While they stay open, neither the socket nor
  // the pipe would ever report end of file, and the loop below would run to its deadline.
  theirs.reset();
  errWrite.reset();
  ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(errRead.get(), F_SETFL, ::fcntl(errRead.get(), F_GETFL) | O_NONBLOCK);
  // A process descriptor becomes readable when the process exits, so one poll can watch the exit
  // along with the data. The call fails on kernels that lack it; the negative value then selects
  // the polling path below.
  Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  Exchange ex;
  std::size_t sent = 0;
  bool writing = true, replyOpen = true, stderrOpen = true, exited = false;
  char buffer[16384];
  try {
    // All three conditions must be met: end of the reply, end of standard error, and the exit. An
    // app may close its output well before it exits, or exit with bytes still waiting to be read.
    while (replyOpen || stderrOpen || !exited) {
      const long long left = millisecondsLeft(deadline);
      if (left <= 0) {
        stopAndReap(pid);
        throw InAppError(Reason::timedOut, "The app " + quoted(appIdentifier) + " did not answer within " +
                                               std::to_string(options.timeout.count()) + " ms; it was stopped.");
      }
      pollfd fds[3];
      nfds_t count = 0;
      // An index of -1 means the descriptor is not in this round's set. The set is rebuilt every
      // round because closed streams drop out; one left in would report hang-up at once and make
      // the loop spin.
      int replyIndex = -1, stderrIndex = -1, processIndex = -1;
      if (replyOpen || writing) {
        short events = 0;
        if (replyOpen) events |= POLLIN;
        // Asked for only while request bytes remain. A socket with free buffer space is writable
        // at once, so asking later would keep poll from ever sleeping.
        if (writing) events |= POLLOUT;
        replyIndex = static_cast<int>(count);
        fds[count++] = {ours.get(), events, 0};
      }
      if (stderrOpen) {
        stderrIndex = static_cast<int>(count);
        fds[count++] = {errRead.get(), POLLIN, 0};
      }
      if (!exited && process.get() >= 0) {
        processIndex = static_cast<int>(count);
        fds[count++] = {process.get(), POLLIN, 0};
      }
      // Without a process descriptor, look for the exit every little while.
      const int wait = process.get() >= 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 10;
      const int ready = ::poll(fds, count, wait);
      if (ready < 0 && errno != EINTR) fnd::throwPOSIXError(errno, "poll");
      // A timeout or an interruption goes back to the deadline check. Without a process descriptor
      // the round must go on instead, since the waitpid further down is the only way to notice the
      // exit.
      if (ready <= 0 && process.get() >= 0) continue;

      if (replyIndex >= 0 && writing && (fds[replyIndex].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        // A large request goes out in pieces, with sent marking where the next one starts. Writing
        // and reading take turns in one loop so that neither side can block on a full buffer.
        // MSG_NOSIGNAL turns a write to a closed socket into EPIPE, where SIGPIPE could end the
        // caller.
        const ssize_t n = ::send(ours.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        // An app that stops reading early may still answer (a refusal): keep listening.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == request.size()) {
          // Shutting down the sending half gives the app end of file on its input, which marks the
          // end of the request. The receiving half stays open for the reply.
          writing = false;
          ::shutdown(ours.get(), SHUT_WR);
        }
      }
      if (replyIndex >= 0 && replyOpen && (fds[replyIndex].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = ::recv(ours.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
          ex.reply.append(buffer, static_cast<std::size_t>(n));
          // Checked after each piece, so at most one buffer of 16384 bytes beyond the limit is
          // ever held. A reply of exactly maxReply bytes is accepted.
          if (ex.reply.size() > options.maxReply) {
            stopAndReap(pid);
            throw InAppError(Reason::badReply, "The app " + quoted(appIdentifier) + " answered with more than " +
                                                   std::to_string(options.maxReply) + " bytes; the answer is refused.");
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          replyOpen = false;
          // With the receiving side at its end or broken, the rest of the request is given up too.
          // This also takes the socket out of the poll set.
          writing = false;
        }
      }
      if (stderrIndex >= 0 && (fds[stderrIndex].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = ::read(errRead.get(), buffer, sizeof buffer);
        if (n > 0) {
          ex.stderrTail.append(buffer, static_cast<std::size_t>(n));
          // Drops the oldest bytes and keeps the newest, where the reason for a failure is most
          // likely to be. With 5000 bytes held, the first 904 go and 4096 remain.
          if (ex.stderrTail.size() > kKeptStderr) ex.stderrTail.erase(0, ex.stderrTail.size() - kKeptStderr);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          stderrOpen = false;
        }
      }
      if (!exited && (process.get() < 0 || (processIndex >= 0 && (fds[processIndex].revents & POLLIN) != 0))) {
        int status = 0;
        // WNOHANG makes this safe to try every round: it returns 0 while the app still runs, and
        // the loop carries on.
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
        // The descriptor is non-blocking, so this read returns at once even if another process
        // still holds the write end.
        const ssize_t n = ::read(errRead.get(), buffer, sizeof buffer);
        if (n > 0) ex.stderrTail.append(buffer, static_cast<std::size_t>(n));
        stderrOpen = false;
      }
    }
  } catch (const fnd::ErrorException&) {
    // Covers system call failures inside the loop, such as a failing poll, which would otherwise
    // leave the app running and unreaped.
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
  // Only the type name and the text cross between the processes; the snippet's value is left empty
  // here.
  if (r.snippet) result.snippet = Snippet{.typeName = r.snippet->type, .value = {}, .text = r.snippet->text};
  return result;
}

[[noreturn]] void throwError(const wire::Error& e) {
  // A code is a whole number a long holds; anything else from the app is no platform error's code.
  const bool code =
      e.code && std::isfinite(*e.code) && std::trunc(*e.code) == *e.code && *e.code >= -0x1p62 && *e.code <= 0x1p62;
  // Both parts are needed to rebuild a platform error. A domain with code 3.5 or an infinite code
  // falls through to the kind below. The bound of 2 to the 62nd keeps the cast to a 64-bit long
  // defined.
  if (e.domain && code) {
    throw fnd::ErrorException(
        fnd::Error{.domain = *e.domain, .code = static_cast<long>(*e.code), .localizedDescription = e.message});
  }
  if (e.kind == "parameter") throw ParameterError(e.message);
  // A kind that is not known here counts as a plain failure, so an app may send new kinds without
  // breaking the caller.
  throw InAppError(e.kind == "refused" ? Reason::refused : Reason::failed, e.message);
}

}  // namespace

// An error takes precedence if a reply carries both an error and a result.
IntentResult detail::outcome(const std::string& app, const wire::Reply& reply) {
  if (reply.error) throwError(*reply.error);
  if (!reply.result)
    throw InAppError(Reason::badReply, "The app " + quoted(app) + " answered with neither a result nor an error.");
  return resultFrom(*reply.result);
}

namespace {

// The result a JSON reply stands for, or its error thrown.
IntentResult outcomeOfText(const std::string& app, const std::string& text) {
  wire::Reply reply;
  try {
    reply = fnd::JSONDecoder().decode<wire::Reply>(text);
  } catch (const fnd::DecodingError& e) {
    throw InAppError(Reason::badReply, "The app " + quoted(app) + " gave an answer that cannot be read: " + e.what());
  }
  return detail::outcome(app, reply);
}

// The one call through the declared program, started for it.
IntentResult performBySpawning(const std::string& app, const AppDeclaration& declaration, const std::string& request,
                               const InAppOptions& options) {
  const Exchange ex = exchange(app, declaration, request, options);
  const std::string said = lastLine(ex.stderrTail);
  const std::string because = said.empty() ? "" : ": " + said;
  // Looked at before the reply, so bytes left by an app that was killed midway are not decoded. A
  // nonzero exit status with a reply is different: there the reply decides.
  if (WIFSIGNALED(ex.status)) {
    throw InAppError(Reason::died, "The app " + quoted(app) + " ended by signal " +
                                       std::to_string(WTERMSIG(ex.status)) + " without answering" + because);
  }
  if (ex.reply.empty()) {
    throw InAppError(Reason::died, "The app " + quoted(app) + " ended (exit status " +
                                       std::to_string(WEXITSTATUS(ex.status)) + ") without answering" + because);
  }
  return outcomeOfText(app, ex.reply);
}

// These two names mean that the bus found nobody to hand the message to, which is what makes
// starting the program afterwards harmless.
bool notDelivered(const bus::Error& e) {
  return e.name() == bus::kServiceUnknown || e.name() == bus::kNameHasNoOwner;
}

std::optional<IntentResult> performCall(bus::Connection* connection, const std::string& app, const std::string& owner,
                                        const wire::Request& request, const InAppOptions& options);

// The call through the session bus; none when it could not be delivered there (no bus, no service that
// the bus can start, the app gone before it got the call), so that the program is started instead.
std::optional<IntentResult> performOnTheBus(const std::string& app, const AppDeclaration& declaration,
                                            const wire::Request& request, const InAppOptions& options) {
  bus::Connection* connection = bus::Connection::sessionForThisThread();
  if (connection == nullptr) return std::nullopt;
  // Limits the start of the service. performCall measures the timeout afresh for the call itself.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  };
  std::string owner;
  try {
    std::optional<std::string> found = connection->ownerOf(app);
    if (!found) {
      try {
        connection->startService(app, left());
      } catch (const bus::Error&) {
        // No service the bus can start (or one that failed to start): the program is started instead.
        return std::nullopt;
      }
      // Asked again because a successful start does not by itself tell who owns the name.
      found = connection->ownerOf(app);
      if (!found) return std::nullopt;
    }
    owner = *found;
    // A unique name is one connection for its whole life, never reused: once its process was seen to be
    // the declared program, it still is.
    thread_local std::pair<std::string, std::string> verified;  // owner, program
    // The program is compared as well as the owner, since a changed declaration must be checked
    // anew. Only the latest pair is kept, so calls that alternate between two apps repeat the
    // checks each time.
    if (verified == std::pair(owner, declaration.program)) return performCall(connection, app, owner, request, options);
    const bus::Credentials who = connection->credentialsOf(owner);
    // The owner must run as root or as the caller's effective user. This comes before any
    // parameter is sent, because the request itself may hold private data.
    if (who.uid != 0 && who.uid != ::geteuid()) {
      throw InAppError(Reason::unsafe, "The owner of " + app + " on the session bus belongs to another user (uid " +
                                           std::to_string(who.uid) + "); the call is not sent.");
    }
    if (!ak::processRunsProgram(who.pid, declaration.program)) {
      throw InAppError(Reason::unsafe, "The owner of " + app + " on the session bus is not " + declaration.program +
                                           "; the call is not sent.");
    }
    // Reached only after both checks have passed; a throw leaves the earlier pair in place.
    verified = {owner, declaration.program};
  } catch (const bus::Error& e) {
    // The intent has not been sent at this stage, so a lost bus connection can still fall back to
    // starting the program. Other bus errors are reported.
    if (e.name() == bus::kDisconnected || !connection->isOpen()) return std::nullopt;
    throw InAppError(Reason::couldNotStart, "The app " + quoted(app) + " could not be reached on the session bus: " +
                                                e.what());
  }
  return performCall(connection, app, owner, request, options);
}

std::optional<IntentResult> performCall(bus::Connection* connection, const std::string& app, const std::string& owner,
                                        const wire::Request& request, const InAppOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  };
  bus::Message reply;
  try {
    // Addressed to the unique name that was checked, not to the app's well-known name, which could
    // pass to another process between the check and the call. If that owner has gone, the bus
    // reports it as undelivered.
    reply = connection->callAndWait(
        owner, bus::objectPathFor(app), inAppInterface(app), "Perform",
        [&](bus::Writer& w) {
          w.add(std::string_view(request.type));
          w.open('a', "(ss)");
          for (const wire::Pair& p : request.parameters) {
            w.open('r', "ss").add(std::string_view(p.name)).add(std::string_view(p.value)).close();
          }
          w.close();
        },
        left(), false);
  } catch (const bus::Error& e) {
    if (notDelivered(e)) return std::nullopt;
    const std::string prefix = inAppInterface(app) + ".Error.";
    // Only names under the app's own interface are the app's errors; the rest come from the bus.
    // The part after the prefix gives the kind, so a name ending in ".Error.Refused" becomes a
    // refusal, and an unknown ending stays a plain failure.
    if (e.name().rfind(prefix, 0) == 0) {
      wire::Error error{.kind = std::string(detail::kFailed), .message = e.what()};
      const std::string kind = e.name().substr(prefix.size());
      if (kind == "Refused") error.kind = detail::kRefused;
      if (kind == "Parameter") error.kind = detail::kParameter;
      if (kind == "Busy") throw InAppError(Reason::busy, e.what());
      // After the message: the platform error's domain (empty without one) and code.
      if (e.reply()) {
        try {
          bus::Reader r = e.reply()->reader();
          r.skip("s");
          std::string domain = r.string();
          const std::int64_t code = r.int64();
          // Domain and code are stored together, after both were read. If the code is missing, the
          // read throws before this point and the error keeps neither.
          if (!domain.empty()) {
            error.domain = std::move(domain);
            error.code = static_cast<double>(code);
          }
        } catch (const bus::Error&) {
          // An error without them is a plain failure.
        }
      }
      throwError(error);
    }
    // The app may have received the call and acted on it, so this must throw. Returning nothing
    // would start the program and could perform the intent a second time.
    if (e.name() == bus::kNoReply || e.name() == bus::kTimeout) {
      throw InAppError(Reason::timedOut, "The app " + quoted(app) + " did not answer within " +
                                             std::to_string(options.timeout.count()) +
                                             " ms; the intent may have been performed.");
    }
    if (e.name() == bus::kAccessDenied) throw InAppError(Reason::refused, e.what());
    throw InAppError(Reason::died, "The app " + quoted(app) + " did not answer the call: " + e.what() +
                                       " The intent may have been performed.");
  }

  wire::Reply answer;
  try {
    bus::Reader r = reply.reader();
    wire::Result result;
    // The reader moves forward only, so the fields and then the properties must be read in the
    // order they were written, before it is known whether there is a value to attach the
    // properties to.
    std::vector<std::pair<std::string, std::string>> fields = r.stringPairs();
    std::vector<wire::Property> properties;
    r.enter('a', "(ss)");
    while (r.enter('r', "ss")) {
      std::string title = r.string();
      std::string value = r.string();
      properties.push_back({std::move(title), std::move(value)});
      r.exit();
    }
    r.exit();
    const auto field = [&](std::string_view key) -> std::optional<std::string> {
      for (const auto& [k, v] : fields) {
        if (k == key) return v;
      }
      return std::nullopt;
    };
    result.dialog = field("dialog");
    // The type decides whether there is a value at all. Without it, a title, subtitle or
    // properties that came along are dropped; with it, a missing title becomes empty while a
    // missing subtitle stays absent.
    if (std::optional<std::string> type = field("value.type")) {
      result.value = wire::Value{.type = *type,
                                 .title = field("value.title").value_or(""),
                                 .subtitle = field("value.subtitle"),
                                 .properties = std::move(properties)};
    }
    if (std::optional<std::string> type = field("snippet.type")) {
      result.snippet = wire::Snippet{*type, field("snippet.text").value_or("")};
    }
    answer.result = std::move(result);
  } catch (const bus::Error& e) {
    throw InAppError(Reason::badReply, "The app " + quoted(app) + " gave an answer that cannot be read: " + e.what());
  }
  return detail::outcome(app, answer);
}

}  // namespace

IntentResult performInApp(const IntentCall& call) {
  return performInApp(call, InAppOptions{});
}

IntentResult performInApp(const IntentCall& call, const InAppOptions& options) {
  // An identifier given in the options wins; otherwise the call goes to the app that the calling
  // process belongs to.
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
    // Encoded before a route is chosen, so unencodable or oversized parameters fail in the same
    // way on both, although the bus sends the request's fields and not this text.
    text = std::string(fnd::stringView(fnd::JSONEncoder().encode(request)));
  } catch (const fnd::EncodingError& e) {
    throw ParameterError(std::string("The intent's parameters cannot be handed to the app: ") + e.what());
  }
  if (text.size() > kMaxInAppRequest) {
    throw ParameterError("The intent's parameters are too large to hand to the app (more than " +
                         std::to_string(kMaxInAppRequest) + " bytes).");
  }
  // An identifier that is not a valid bus name cannot be owned on the bus, so it goes straight to
  // the program.
  if (bus::validBusName(*app)) {
    if (std::optional<IntentResult> result = performOnTheBus(*app, declaration, request, options)) return *result;
  }
  return performBySpawning(*app, declaration, text, options);
}

}  // namespace ai
