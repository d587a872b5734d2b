// A two-way message connection between processes, named by a service: our stand-in for NSXPCConnection.
//
// Each side may export an object behind an interface and call the other side's object through the
// remote interface. A call names a method and passes values; a method with a reply answers exactly once.
// The transport is a Unix stream socket at `socketPath(serviceName)`, with the frames of Frame.h.
//
// Where things run: everything a connection hands to its user — exported-object calls, reply handlers,
// the invalidation and interruption handlers — runs on that connection's serial queue, one at a time, in
// the order the messages arrived (on the shared executor, never on the internal I/O thread or the
// listener's queue); the one exception is the reply handler of `callReplyingDirectly`, which asks for
// it. Every operation may be called from any thread, including from those handlers.
//
// Life cycle: a connection does nothing until `resume()`; calls made before are queued. A resumed
// connection is kept by the runtime until it ends, so dropping the last reference does not close it:
// call `invalidate()` when done. Once it has ended for good, its handlers and exported object are let
// go (which breaks reference cycles through them), and every call fails with `connectionInvalid` (or,
// when a peer check ended it, with that `peerRefused` error).
//
// Which handler runs when:
//   invalidation (once, then never anything again): `invalidate()` on this side; the peer refused by the
//     peer requirement, or this side refused by the service in place of its hello (the service says so,
//     and where its policy lives, in the `peerRefused` error; not why); a malformed or refused
//     message from the peer; a connection made by a listener whose peer closed it; a client connection
//     whose first connect failed; a peer that stopped reading while we had 16 MiB queued for it.
//   interruption (possibly many times): a client connection (`toService`) whose service went away after
//     its hello. The connection stays usable: the next call connects again (a failed reconnect fails that
//     call with `connectionInterrupted` and leaves the connection interrupted).
// Outstanding calls get their errors before the handler runs. One event never runs both handlers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "XPC/Interface.h"
#include "XPC/Result.h"
#include "XPC/Value.h"

namespace xpc {

namespace detail {
class ConnectionCore;
class ListenerCore;
}  // namespace detail

using ServiceName = std::string;

// Where the socket of `serviceName` lives: the runtime directory ($XPC_SERVICE_DIR when set and not
// empty; otherwise /run for root and the user's runtime directory for everyone else, which is
// $XDG_RUNTIME_DIR when it is the user's own and private: see Foundation/RuntimeDirectory.h), then
// "/<serviceName>.xpc".
// Throws std::invalid_argument for a name that is empty, ".", "..", holds "/" or a control character,
// or makes a path too long for a socket address; std::runtime_error when there is no runtime directory.
std::string socketPath(std::string_view serviceName);

// Where a client finds the service: `socketPath`, except for a user (not root) without $XPC_SERVICE_DIR,
// who reaches a system service in /run when it has no socket of that name of its own (or no runtime
// directory at all).
std::string clientSocketPath(std::string_view serviceName);

// The peer as the kernel reported it when the connection was made (SO_PEERCRED; for a client whose peer
// requirement was checked, the sender of the hello). `executable` is /proc/<pid>/exe at that time, for
// logs only: the peer check does not trust paths.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::string executable = {};
  friend bool operator==(const PeerCredentials&, const PeerCredentials&) = default;
};

// The answer to one call, to be given exactly once, from any thread. Move-only.
//
// Calling it a second time is ignored and reported on stderr. Destroying it uncalled answers the caller
// with a `noReply` error, so that the caller's handler still runs once. A reply for a one-way method
// (`wanted()` false) ignores what it is given.
class Reply {
 public:
  // A reply that hands its outcome to `deliver` exactly once: the values, or the `noReply` error.
  // Without `deliver` nobody waits for it. (Connections make their own; tests may make one.)
  explicit Reply(std::function<void(Result)> deliver = {});
  Reply(Reply&& other) noexcept;
  // An uncalled reply that is assigned over answers `noReply` first.
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void operator()(std::vector<Value> values);
  bool wanted() const { return static_cast<bool>(deliver_); }

 private:
  void finish(Result result);
  std::function<void(Result)> deliver_;
  bool answered_ = false;
};

// What one side exports. `invoke` runs on the connection's serial queue with a call that its exported
// interface declares and whose arguments match it; it may keep `reply` and answer later from any thread.
// An exception thrown by `invoke` is reported on stderr; the reply, if still unanswered, answers `noReply`.
class ExportedObject {
 public:
  virtual ~ExportedObject();
  virtual void invoke(const std::string& selector, std::vector<Value> arguments, Reply reply) = 0;
};

class Connection {
 public:
  // A connection to the service's socket (not yet connected). Throws std::invalid_argument for a name
  // `socketPath` refuses.
  static std::shared_ptr<Connection> toService(ServiceName serviceName);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // What this side answers to. Calls arriving without an exported interface and object are refused.
  void setExportedInterface(Interface interface);
  void setExportedObject(std::shared_ptr<ExportedObject> object);
  // What the other side answers to. When set, `call` checks against it (an undeclared selector or
  // mismatched arguments fail with `invalidCall` and are not sent) and replies are checked against the
  // declared reply kinds (a mismatch is a malformed message). Without it nothing is checked here.
  void setRemoteInterface(Interface interface);
  void setInvalidationHandler(std::function<void()> handler);
  void setInterruptionHandler(std::function<void()> handler);

  // Requires the peer to meet `requirementText` (see PeerPolicy.h and PeerCheck.h) before any of its
  // messages is dispatched and before anything is sent to it. A refused peer gets nothing: the
  // connection is invalidated and the refusal logged on stderr. Throws std::invalid_argument for text
  // that `PeerRequirement::parse` refuses, std::logic_error after `resume()`.
  void setPeerRequirement(std::string requirementText);

  // Starts the connection: a client connects (off the caller's thread), an accepted connection checks
  // its peer and says hello. Later calls do nothing.
  void resume();
  // Ends the connection for good; see the header comment. Idempotent.
  void invalidate();

  // Calls `selector` on the remote object. `replyHandler` runs exactly once on this connection's queue:
  // with the reply's values, or with an error. For a one-way method (as the remote interface declares,
  // or, without one, when no handler is given) it runs with no values once the call is queued.
  void call(std::string selector, std::vector<Value> arguments, std::function<void(Result)> replyHandler);
  // Like `call`, but `replyHandler` runs at once on the thread that reads the reply (or that fails the
  // call), while the connection's lock is held, instead of on this connection's queue: no thread is
  // woken only to run it. So it must be short, must not block or throw and must not use this
  // connection; it suits handing the result to a waiting thread (a promise, a slot).
  void callReplyingDirectly(std::string selector, std::vector<Value> arguments,
                            std::function<void(Result)> replyHandler);
  // Calls and waits at most `timeout` for the reply (`timedOut` after that; a late reply is dropped).
  // The reply is handed straight to the waiting thread, so this may be called from this connection's own
  // handlers.
  Result callSync(std::string selector, std::vector<Value> arguments,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The peer's credentials; for a client, known once connected (a pid of 0 before).
  PeerCredentials peer() const;
  // The service a client connects to; empty for a connection made by a listener.
  const ServiceName& serviceName() const;

 private:
  friend class detail::ListenerCore;
  explicit Connection(std::shared_ptr<detail::ConnectionCore> core);
  std::shared_ptr<detail::ConnectionCore> core_;
};

}  // namespace xpc
