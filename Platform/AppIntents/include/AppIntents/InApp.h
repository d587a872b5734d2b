// Intents performed in the app's process.
//
// A widget, a control or any other caller outside the app hands an intent value (`IntentCall`) to the
// runtime, which performs it in the app's own process and brings the outcome back:
//
//   caller                                 app
//   performInApp(call) ──session bus────▶ InAppService: <app-id>.Intents1.Perform, on a worker thread
//                      ◀──reply──────────  (the running app, started by the bus when it is not running)
//   or, without a session bus:
//   performInApp(call) ──request on stdin▶ answerInAppRequest(registry, request)
//                      ◀──reply on stdout  (the declared program, started for that one call)
//
// How the app is reached: by its declaration (`ak::findAppDeclaration`, AppKit/AppDeclaration.h), a small
// JSON file `app-intents/apps/<app-id>.json` naming the program started for one request and its
// arguments:
//
//   {"program": "/usr/bin/wexl", "arguments": ["intents", "perform"]}
//
// A declaration that is not safe (a symbolic link, writable or owned by someone else, a program that is
// not an absolute path to such an executable) is refused before anything is started or called.
//
// On the session bus the app owns the name <app-id> and offers the interface <app-id>.Intents1 at the
// object `bus::objectPathFor(app-id)` ("/co/vek/wexl" for "co.vek.wexl"):
//
//   Perform(s type, a(ss) parameters) -> (a{ss} result, a(ss) properties)
//
// `result` holds what the outcome has, of "dialog", "value.type", "value.title", "value.subtitle",
// "snippet.type" and "snippet.text"; `properties` the value's displayed properties in order. A failure is
// an error reply named <app-id>.Intents1.Error.{Refused,Parameter,Failed,Busy} whose arguments are the
// message for the user, the platform error's domain (empty without one) and its code. Busy means the
// call was not performed: the caller already has as many calls waiting as the app takes.
//
// Before the call goes out the caller checks who owns the name: a connection of this user (or root)
// whose process runs the declared program (its executable's device and inode, the process pinned by a
// pidfd while it is looked at); the call then goes to that connection's unique name, so the name cannot
// change hands in between. When nobody owns the name the bus is asked to start the app; when the bus
// cannot (no service file), or there is no session bus, the declared program is started for the call,
// directly (no shell), with the caller's environment and the request on its standard input.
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
// Thread safety: `performInApp` may be called from several threads at once (each uses its thread's own
// bus connection, or starts its own process). `setMainAppIdentifier` is meant for start-up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AppIntents/Intent.h"
#include "AppIntents/IntentCall.h"
#include "AppIntents/Registry.h"
#include "AppKit/AppDeclaration.h"

namespace bus {
class Connection;
class Registration;
}  // namespace bus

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
    timedOut,       // no answer within the time allowed; the intent may have been performed
    busy,           // the app takes no more calls from this caller now; the intent was not performed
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
using AppDeclaration = ak::AppDeclaration;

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

// Finds and checks the declaration of `appIdentifier` (`ak::findAppDeclaration`). Throws InAppError
// (notDeclared, unsafe) when there is none or it is not safe to start; the identifier itself must be a
// reverse-domain name (letters, digits, '.', '-', '_'; not starting with a dot).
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

// The bus names of `appIdentifier`'s service: its interface and the error names of its failures.
std::string inAppInterface(std::string_view appIdentifier);
std::string inAppErrorName(std::string_view appIdentifier, InAppError::Reason reason);

// A running app's side on the session bus: offers <app-id>.Intents1 at the app's object on `connection`
// and performs each call on a worker thread, in the app's process, against `registry` (which must outlive
// it). Callers of another user are refused (the bus layer checks each caller's credentials). Callers are
// served in turn, one call of each at a time, so that one caller's flood does not hold the others back;
// a caller with `maxPerCaller` calls waiting or running is answered Busy. The app takes its bus name
// itself, once everything it offers is in place.
//
// Thread safety: made, used and destroyed on the connection's thread; the destructor waits for the calls
// being performed (those still waiting are answered Busy), and the connection must then be processed
// once more to send their answers.
class InAppService {
 public:
  struct Options {
    std::size_t workers = 4;
    std::size_t maxPerCaller = 32;
  };
  InAppService(bus::Connection& connection, const IntentRegistry& registry, std::string appIdentifier);
  InAppService(bus::Connection& connection, const IntentRegistry& registry, std::string appIdentifier,
               Options options);
  ~InAppService();
  InAppService(const InAppService&) = delete;
  InAppService& operator=(const InAppService&) = delete;

  // Calls waiting or being performed now.
  std::size_t outstanding() const { return outstanding_.load(); }
  // When the last call arrived or was answered.
  std::chrono::steady_clock::time_point lastActivity() const;

 private:
  struct Job;
  struct Queue;
  void work();

  const IntentRegistry& registry_;
  std::string appIdentifier_;
  Options options_;
  std::unique_ptr<Queue> queue_;
  std::unique_ptr<bus::Registration> registration_;
  std::vector<std::thread> workers_;
  std::atomic<std::size_t> outstanding_{0};
  std::atomic<std::int64_t> lastActivity_;
};

}  // namespace ai
