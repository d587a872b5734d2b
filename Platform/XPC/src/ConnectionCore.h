// The state of one connection behind `Connection`: its socket, queues and handlers. See Connection.h for
// what users see; this is how it is done.
//
// Threads: the I/O thread reads and writes the socket (`onEvents`); callers' threads queue calls and
// replies and may write directly; connecting and peer checks run as jobs on the shared executor; user
// code runs on `queue_`. One mutex guards all the state; the socket is only touched under it, so no
// thread can use a descriptor number that another has closed. Every entry point holds a reference to
// the core for its whole run, so that dropping the I/O loop's reference never destroys a locked core.
#pragma once

#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <Foundation/FileDescriptor.h>

#include "IOLoop.h"
#include "SerialQueue.h"
#include "XPC/Connection.h"
#include "XPC/Frame.h"
#include "XPC/PeerCheck.h"
#include "XPC/PeerPolicy.h"

namespace xpc::detail {

// The reply of a synchronous call, handed over directly to the waiting thread.
struct SyncSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result> result;  // guarded by mutex
  void fulfill(Result r);
};

// Who hears how a call ended: a handler on the connection's queue, or a waiting thread.
struct Completion {
  std::function<void(Result)> handler = {};
  std::shared_ptr<SyncSlot> sync = {};
};

class ConnectionCore final : public IOLoop::Handler, public std::enable_shared_from_this<ConnectionCore> {
 public:
  static std::shared_ptr<ConnectionCore> client(ServiceName serviceName);
  // A connection a listener accepted at `acceptedAt` (clock ticks since boot).
  static std::shared_ptr<ConnectionCore> accepted(fnd::FileDescriptor socket, PeerCredentials peer,
                                                  std::uint64_t acceptedAt);
  ~ConnectionCore() override;

  void setExportedInterface(Interface interface);
  void setExportedObject(std::shared_ptr<ExportedObject> object);
  void setRemoteInterface(Interface interface);
  void setInvalidationHandler(std::function<void()> handler);
  void setInterruptionHandler(std::function<void()> handler);
  void setPeerRequirement(PeerRequirement requirement);
  void resume();
  void invalidate();
  // Queues a call; gives its id (0 when no reply is awaited or the call failed at once).
  std::uint64_t call(std::string selector, std::vector<Value> arguments, Completion completion);
  // Forgets an awaited reply (after a synchronous call's deadline).
  void abandon(std::uint64_t callId);
  PeerCredentials peer() const;
  const ServiceName& serviceName() const { return serviceName_; }

  void onEvents(std::uint64_t registration, std::uint32_t events) override;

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

  ConnectionCore(bool client, ServiceName serviceName);

  void establish();
  void connectFailed(const std::string& reason);
  void finishSenderCheck(std::uint64_t generation, PeerProcess sender, PeerVerdict verdict);
  void dispatchCall(std::uint64_t generation, Message message);
  void sendReply(std::uint64_t generation, std::uint64_t callId, const std::string& selector,
                 const std::optional<std::vector<ValueKind>>& kinds, Result result);

  void startConnectingLocked();
  void openLocked();
  void beginSenderCheckLocked();
  void readLocked(bool hangUp);
  void processInputLocked();
  void handleMessageLocked(Message message);
  void enqueueLocked(EncodedFrame frame);
  void flushLocked();
  void settleLocked();
  void updateInterestLocked();
  void completeLocked(Completion completion, Result result);
  void failPendingLocked(const Error& error);
  void closeSocketLocked();
  void peerClosedLocked();
  void interruptLocked();
  void invalidateLocked(Error error);
  void failLocked(const std::string& reason);
  void refuseLocked(const std::string& reason);
  std::string describePeerLocked() const;

  const bool client_;
  const ServiceName serviceName_;
  const std::shared_ptr<SerialQueue> queue_;

  mutable std::mutex mutex_;
  State state_ = State::initial;                      // guarded by mutex_
  bool resumed_ = false;                              // guarded by mutex_
  bool everOpened_ = false;                           // guarded by mutex_: a hello was ever read
  fnd::FileDescriptor socket_;                        // guarded by mutex_
  std::uint64_t registration_ = 0;                    // guarded by mutex_: with the I/O loop, 0 when none
  std::uint32_t interest_ = 0;                        // guarded by mutex_
  std::uint64_t generation_ = 0;                      // guarded by mutex_: one per socket
  PeerCredentials peer_;                              // guarded by mutex_
  std::uint64_t acceptedAt_ = 0;                      // guarded by mutex_
  std::optional<PeerRequirement> requirement_;        // guarded by mutex_
  std::optional<Checked> checked_;                    // guarded by mutex_
  std::optional<ucred> lastSender_;                   // guarded by mutex_: credentials of the last read
  fnd::FileDescriptor lastSenderPidfd_;               // guarded by mutex_
  std::optional<Interface> exportedInterface_;        // guarded by mutex_
  std::optional<Interface> remoteInterface_;          // guarded by mutex_
  std::shared_ptr<ExportedObject> exportedObject_;    // guarded by mutex_
  std::function<void()> invalidationHandler_;         // guarded by mutex_
  std::function<void()> interruptionHandler_;         // guarded by mutex_
  std::map<std::uint64_t, Pending> pending_;          // guarded by mutex_
  std::uint64_t nextCallId_ = 1;                      // guarded by mutex_
  std::deque<Outgoing> outgoing_;                     // guarded by mutex_
  std::size_t unsent_ = 0;                            // guarded by mutex_: bytes in outgoing_
  bool writeFailed_ = false;                          // guarded by mutex_
  std::vector<std::uint8_t> input_;                   // guarded by mutex_
  std::deque<fnd::FileDescriptor> inputDescriptors_;  // guarded by mutex_
  std::size_t queuedCalls_ = 0;                       // guarded by mutex_: calls on queue_ not yet run
  bool readPaused_ = false;                           // guarded by mutex_
};

// SO_PEERCRED of `socket`, with the executable's path for logs.
PeerCredentials credentialsOf(int socket);

}  // namespace xpc::detail
