// The state of one connection behind `Connection`: its socket, queues and handlers. See Connection.h for
// what users see; this is how it is done.
//
// Threads: the I/O thread reads and writes the socket (`onEvents`); callers' threads queue calls and
// replies and may write directly; connecting and peer checks run as jobs on the shared executor; user
// code runs on `queue_`. One mutex guards all the state; the socket is only touched under it, so no
// thread can use a descriptor number that another has closed. Every entry point holds a reference to
// the core for its whole run, so that dropping the I/O loop's reference never destroys a locked core.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include <Foundation/FileDescriptor.h>
#include <Foundation/Mutex.h>
#include <Foundation/SerialQueue.h>
#include <Foundation/UnixSocket.h>

#include "IOLoop.h"
#include "Log.h"
#include "XPC/Connection.h"
#include "XPC/Frame.h"
#include "XPC/PeerCheck.h"
#include "XPC/PeerPolicy.h"

namespace xpc::detail {

// The reply of a synchronous call, handed over directly to the waiting thread.
struct SyncSlot {
  fnd::Mutex mutex;
  fnd::ConditionVariable ready;
  std::optional<Result> result GUARDED_BY(mutex);
  void fulfill(Result r) EXCLUDES(mutex);
};

// Who hears how a call ended: a handler on the connection's queue, a waiting thread, or a handler run
// where the call ends (under the connection's lock; see Connection::callReplyingDirectly).
struct Completion {
  std::function<void(Result)> handler = {};
  std::shared_ptr<SyncSlot> sync = {};
  std::function<void(Result)> direct = {};
};

class ConnectionCore final : public IOLoop::Handler, public std::enable_shared_from_this<ConnectionCore> {
 public:
  static std::shared_ptr<ConnectionCore> client(ServiceName serviceName);
  // A connection a listener accepted at `acceptedAt` (clock ticks since boot).
  static std::shared_ptr<ConnectionCore> accepted(fnd::FileDescriptor socket, PeerCredentials peer,
                                                  std::uint64_t acceptedAt);
  ~ConnectionCore() override;

  void setExportedInterface(Interface interface) EXCLUDES(mutex_);
  void setExportedObject(std::shared_ptr<ExportedObject> object) EXCLUDES(mutex_);
  void setRemoteInterface(Interface interface) EXCLUDES(mutex_);
  void setInvalidationHandler(std::function<void()> handler) EXCLUDES(mutex_);
  void setInterruptionHandler(std::function<void()> handler) EXCLUDES(mutex_);
  void setPeerRequirement(PeerRequirement requirement) EXCLUDES(mutex_);
  void resume() EXCLUDES(mutex_);
  void invalidate() EXCLUDES(mutex_);
  // Queues a call; gives its id (0 when no reply is awaited or the call failed at once).
  std::uint64_t call(std::string selector, std::vector<Value> arguments, Completion completion) EXCLUDES(mutex_);
  // Forgets an awaited reply (after a synchronous call's deadline).
  void abandon(std::uint64_t callId) EXCLUDES(mutex_);
  PeerCredentials peer() const EXCLUDES(mutex_);
  const ServiceName& serviceName() const { return serviceName_; }

  void onEvents(std::uint64_t registration, std::uint32_t events) override EXCLUDES(mutex_);

 private:
  enum class State {
    initial,        // not resumed
    connecting,     // a client connecting, or an accepted connection checking its peer
    awaitingHello,  // a client connected, waiting for the service's hello
    verifying,      // a client checking the sender of the hello
    open,
    interrupted,  // a client whose service went away; the next call connects again
    invalidated,
  };
  struct Pending {
    Completion completion;
    std::optional<std::vector<ValueKind>> replyKinds;
    std::string selector;
  };
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    std::vector<FileHandle> descriptors;  // sent with the first byte
    std::size_t sent = 0;
  };
  // The process a checked connection talks to; every read must come from it.
  struct Checked {
    pid_t pid = 0;
    uid_t uid = 0;
    fnd::FileDescriptor pidfd;
  };

  ConnectionCore(bool client, ServiceName serviceName, fnd::FileDescriptor socket, PeerCredentials peer,
                 std::uint64_t acceptedAt);

  void establish() EXCLUDES(mutex_);
  void connectFailed(const std::string& reason) EXCLUDES(mutex_);
  static void tellRefused(int socket);
  void finishSenderCheck(std::uint64_t generation, PeerProcess sender, PeerVerdict verdict) EXCLUDES(mutex_);
  void dispatchCall(std::uint64_t generation, Message message) EXCLUDES(mutex_);
  void sendReply(std::uint64_t generation, std::uint64_t callId, const std::string& selector,
                 const std::optional<std::vector<ValueKind>>& kinds, Result result) EXCLUDES(mutex_);

  void startConnectingLocked() REQUIRES(mutex_);
  void openLocked() REQUIRES(mutex_);
  void beginSenderCheckLocked() REQUIRES(mutex_);
  void readLocked(bool hangUp) REQUIRES(mutex_);
  void processInputLocked() REQUIRES(mutex_);
  void handleMessageLocked(Message message) REQUIRES(mutex_);
  void enqueueLocked(EncodedFrame frame) REQUIRES(mutex_);
  void flushLocked() REQUIRES(mutex_);
  void settleLocked() REQUIRES(mutex_);
  void updateInterestLocked() REQUIRES(mutex_);
  void completeLocked(Completion completion, Result result) REQUIRES(mutex_);
  void failPendingLocked(const Error& error) REQUIRES(mutex_);
  void closeSocketLocked() REQUIRES(mutex_);
  void peerClosedLocked() REQUIRES(mutex_);
  void interruptLocked() REQUIRES(mutex_);
  void invalidateLocked(Error error) REQUIRES(mutex_);
  void failLocked(const std::string& reason) REQUIRES(mutex_);
  void refuseLocked(const std::string& reason) REQUIRES(mutex_);
  std::string describePeerLocked() const REQUIRES(mutex_);

  const bool client_;
  const ServiceName serviceName_;
  fnd::SerialQueue queue_{fnd::TaskPriority::userInitiated, handlerThrew};

  mutable fnd::Mutex mutex_;
  State state_ GUARDED_BY(mutex_) = State::initial;
  bool resumed_ GUARDED_BY(mutex_) = false;
  bool everOpened_ GUARDED_BY(mutex_) = false;  // a hello was ever read
  // Why the connection ended (a refusal, the service closing before its hello, ...), for calls made
  // after it ended.
  std::optional<Error> ending_ GUARDED_BY(mutex_);
  fnd::FileDescriptor socket_ GUARDED_BY(mutex_);
  std::uint64_t registration_ GUARDED_BY(mutex_) = 0;  // with the I/O loop, 0 when none
  std::uint32_t interest_ GUARDED_BY(mutex_) = 0;
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;  // one per socket
  PeerCredentials peer_ GUARDED_BY(mutex_);
  std::uint64_t acceptedAt_ GUARDED_BY(mutex_) = 0;
  std::optional<PeerRequirement> requirement_ GUARDED_BY(mutex_);
  std::optional<Checked> checked_ GUARDED_BY(mutex_);
  std::optional<fnd::SocketCredentials> lastSender_ GUARDED_BY(mutex_);  // credentials of the last read
  fnd::FileDescriptor lastSenderPidfd_ GUARDED_BY(mutex_);
  std::optional<Interface> exportedInterface_ GUARDED_BY(mutex_);
  std::optional<Interface> remoteInterface_ GUARDED_BY(mutex_);
  std::shared_ptr<ExportedObject> exportedObject_ GUARDED_BY(mutex_);
  std::function<void()> invalidationHandler_ GUARDED_BY(mutex_);
  std::function<void()> interruptionHandler_ GUARDED_BY(mutex_);
  std::map<std::uint64_t, Pending> pending_ GUARDED_BY(mutex_);
  std::uint64_t nextCallId_ GUARDED_BY(mutex_) = 1;
  std::deque<Outgoing> outgoing_ GUARDED_BY(mutex_);
  std::size_t unsent_ GUARDED_BY(mutex_) = 0;  // bytes in outgoing_
  bool writeFailed_ GUARDED_BY(mutex_) = false;
  std::vector<std::uint8_t> input_ GUARDED_BY(mutex_);
  std::deque<fnd::FileDescriptor> inputDescriptors_ GUARDED_BY(mutex_);
  std::size_t queuedCalls_ GUARDED_BY(mutex_) = 0;  // calls on queue_ not yet run
  bool readPaused_ GUARDED_BY(mutex_) = false;
};

// SO_PEERCRED of `socket`, with the executable's path for logs.
PeerCredentials credentialsOf(int socket);

}  // namespace xpc::detail
