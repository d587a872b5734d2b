// Accepts connections on a service's socket and lets its delegate decide on each: our stand-in for
// NSXPCListener.
//
// The constructor binds the socket (see `socketPath`), or takes it from the service manager: when the
// process was started with LISTEN_PID (equal to ours), LISTEN_FDS and LISTEN_FDNAMES, the passed
// listening Unix stream socket whose name is the service name, or which is bound to the service's path,
// is used as it is. A socket of our own (Foundation's `UnixListener`) is bound under a temporary name,
// given the mode and group the peer policy says for the service, and renamed over the path: a socket
// file left by a dead process is replaced, one that still answers is not (the constructor throws), and
// anything that is not a socket is never touched. Invalidation removes the path again if it is still
// ours (not for a passed socket).
//
// Nothing is accepted until `resume()`. For each new connection the delegate's
// `shouldAcceptNewConnection` runs on the listener's serial queue (never on the I/O thread); returning
// true keeps the connection, which the delegate configures and resumes there; returning false (or
// having no delegate) invalidates it. The delegate is not owned; it must outlive the listener or be
// replaced first. Thread safety: every operation may be called from any thread; `invalidate()` (and
// the destructor) waits for a delegate call in progress, unless called from the delegate itself.
#pragma once

#include <memory>
#include <string>

#include "XPC/Connection.h"

namespace xpc {

class Listener;

class ListenerDelegate {
 public:
  virtual ~ListenerDelegate();
  virtual bool shouldAcceptNewConnection(Listener& listener, const std::shared_ptr<Connection>& connection) = 0;
};

class Listener {
 public:
  // Binds or takes the service's socket. Throws std::invalid_argument for a bad name, std::system_error
  // (with the failing call) when the socket cannot be made, and std::runtime_error when another process
  // is listening on the path or something other than a socket is in the way.
  explicit Listener(std::string machServiceName);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void setDelegate(ListenerDelegate* delegate);
  void resume();
  // Stops accepting and closes the socket. Connections already made are not affected. Idempotent.
  void invalidate();

  const std::string& serviceName() const;
  const std::string& path() const;
  // True when the socket was passed by the service manager.
  bool activated() const;

 private:
  std::shared_ptr<detail::ListenerCore> core_;
};

}  // namespace xpc
