// Intents performed in the app's process.
//
// A widget, a control or any other caller outside the app hands an intent value (`IntentCall`) to the
// runtime, which performs it in the app's own process and brings the outcome back:
//
//   caller                                   app (started for one request)
//   performInApp(call) ──request on stdin──▶ answerInAppRequest(registry, request)
//                      ◀──reply on stdout──  (fills a fresh intent, performs it against the app's
//                                             registered dependencies)
//
// How the app is reached. An app declares itself in a small JSON file named after its identifier,
// `app-intents/apps/<app-id>.json`, looked for in $XDG_DATA_HOME (default ~/.local/share), then in each
// directory of $XDG_DATA_DIRS (default /usr/local/share:/usr/share); the first one found counts:
//
//   {"program": "/usr/bin/wexl", "arguments": ["intents", "perform"]}
//
// A running app may listen instead, on the Unix socket `$XDG_RUNTIME_DIR/app-intents/<app-id>` (see
// `InAppListener`): the call is then sent there, once the listener is seen to be this user's (or root's)
// and to run the declared program; with nobody listening, the program is started for the call.
//
// The program is started directly (no shell) with those arguments, the caller's environment and the
// request on its standard input, for that one request. The declaration must be a regular file, not a
// symbolic link, owned by this user or root and writable by nobody else; the program's path must be
// absolute and name a regular executable file with the same ownership and mode. Anything else is
// refused before anything is started.
//
// Which intents run this way (checked by the app, which knows its intents): those whose allowed
// execution targets name the main app, and those with the default targets that may continue in the
// foreground (`IntentMode::foregroundDynamic`: the in-app variants that widgets and controls run; only
// the app's process can bring the app forward). Any other intent is refused with
// `InAppError::Reason::refused`: the runtime performs it in the calling process instead.
//
// Parameters travel as the call's texts (raw values, identifiers of entities), so the app resolves
// entities against its own queries.
//
// Thread safety: `performInApp` may be called from several threads at once; each call starts its own
// process. `setMainAppIdentifier` is meant for start-up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "AppIntents/Intent.h"
#include "AppIntents/IntentCall.h"
#include "AppIntents/Registry.h"

namespace ai {

// The hand-over failed, or the app refused or failed the intent without a platform error.
// what() is the message for the user, verbatim.
class InAppError : public std::runtime_error {
 public:
  enum class Reason {
    refused,        // the intent may not run in the app, or the app has no intent of that type
    notDeclared,    // no declaration names the app
    unsafe,         // the declaration or its program is not safe to start
    couldNotStart,  // the program could not be started
    timedOut,       // no answer within the time allowed; the app was stopped
    died,           // the app ended without a complete answer
    badReply,       // the answer is not one, or too large
    failed,         // the intent itself failed with this message
  };
  InAppError(Reason reason, const std::string& message) : std::runtime_error(message), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

// How an app is reached: the program started for one request, with its arguments.
struct AppDeclaration {
  std::string file;  // where it was declared
  std::string program;
  std::vector<std::string> arguments;
};

struct InAppOptions {
  // The app to perform in; none: `mainAppIdentifier()`.
  std::optional<std::string> appIdentifier = std::nullopt;
  // How long the app has to answer, from the moment it is started.
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
  // The largest answer taken; a larger one is refused.
  std::size_t maxReply = 1024 * 1024;
};

// The app the calling process belongs to (a widget extension's containing app): the one set with
// `setMainAppIdentifier`, else $APP_INTENTS_MAIN_APP; none when neither names one. A host sets it
// from what the plug-in it loads declares; none goes back to the environment's.
std::optional<std::string> mainAppIdentifier();
void setMainAppIdentifier(std::optional<std::string> identifier);

// Finds and checks the declaration of `appIdentifier` (see above). Throws InAppError (notDeclared,
// unsafe) when there is none or it is not safe to start; the identifier itself must be a reverse-domain
// name (letters, digits, '.', '-', '_'; not starting with a dot).
AppDeclaration findAppDeclaration(std::string_view appIdentifier);

// Performs `call` in the app's process and gives its result as it crossed: the dialog, the value's
// type name, display and displayed properties, and the snippet's type name and text (a snippet's view
// and a value's own record stay in the app).
//
// Failures, thrown:
// - the intent's failure with a platform error (domain and code): `fnd::ErrorException` carrying that
//   error unchanged, so `cmd::describe` prints "message (Domain code)";
// - a parameter text that is no value of its parameter, or a required one missing: `ParameterError`;
// - any other failure of the intent: `InAppError` (failed) with its message verbatim;
// - the hand-over itself: `InAppError` with the reason above and a sentence saying what went wrong.
IntentResult performInApp(const IntentCall& call);
IntentResult performInApp(const IntentCall& call, const InAppOptions& options);

// Whether an intent declared as `info` may be performed in the app's process (see above).
bool runsInApp(const IntentInfo& info);

// The app's side: answers one request (the text a caller sent) by filling and performing the intent it
// names from `registry` in this process, against the dependencies registered here. Gives the reply to
// send back; it never throws for a bad request or a failing intent: those become error replies. Nobody
// is asked for missing values (there is no user to ask in the app's background).
std::string answerInAppRequest(const IntentRegistry& registry, std::string_view request);

// The largest request an app reads.
inline constexpr std::size_t kMaxInAppRequest = 256 * 1024;

// Where a running app listens for calls: `$XDG_RUNTIME_DIR/app-intents/<app-id>`; none without a runtime
// directory or for a name that is no app identifier.
std::optional<std::string> inAppSocketPath(std::string_view appIdentifier);

// A running app's side: listens for calls on `inAppSocketPath(appIdentifier)` while it lives, and answers
// them with `answerInAppRequest` against `registry` (which must outlive it). Only callers of this user
// (or root) are answered; others are closed on unanswered.
//
// Thread safety: one thread at a time; `answerOne` performs the intent on that thread.
class InAppListener {
 public:
  // Throws InAppError (notDeclared) without a runtime directory, (unsafe) when the directory is not
  // this user's alone or another process already listens there, and fnd::ErrorException when the
  // socket cannot be made.
  InAppListener(const IntentRegistry& registry, std::string appIdentifier);
  ~InAppListener();
  InAppListener(const InAppListener&) = delete;
  InAppListener& operator=(const InAppListener&) = delete;

  // Readable when a caller is waiting.
  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }
  // Takes a waiting caller, if there is one, and answers it; a caller that does not send its whole
  // call within `timeout` gets no answer. Gives false when nobody was waiting.
  bool answerOne(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  const IntentRegistry& registry_;
  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace ai
