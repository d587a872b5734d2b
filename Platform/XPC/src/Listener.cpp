#include "XPC/Listener.h"

#include <sys/epoll.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <Foundation/SerialQueue.h>
#include <Foundation/UnixSocket.h>

#include "ConnectionCore.h"
#include "IOLoop.h"
#include "Log.h"
#include "SocketActivation.h"
#include "XPC/PeerCheck.h"

#include "XPC/PeerPolicy.h"

namespace xpc {

ListenerDelegate::~ListenerDelegate() = default;

namespace detail {

namespace {

// Connections taken from the backlog in one turn of the I/O thread.
constexpr int kAcceptsPerEvent = 64;
// How long accepting rests when the process is out of descriptors.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

}  // namespace

class ListenerCore final : public IOLoop::Handler, public std::enable_shared_from_this<ListenerCore> {
 public:
  ListenerCore(Listener& owner, std::string name);

  void setDelegate(ListenerDelegate* delegate) EXCLUDES(mutex_);
  void resume() EXCLUDES(mutex_);
  void invalidate() EXCLUDES(mutex_);
  void onEvents(std::uint64_t registration, std::uint32_t events) override EXCLUDES(mutex_);

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  bool activated() const { return activated_; }

 private:
  // A new socket listening at `path_`, with the mode and group the peer policy says.
  fnd::UnixListener listenFresh() const;
  void offer(const std::shared_ptr<Connection>& connection) EXCLUDES(mutex_);
  void waitForDelegateLocked(fnd::MutexLock& lock) REQUIRES(mutex_);
  void pauseAccepting() REQUIRES(mutex_);

  const std::string name_;
  const std::string path_;
  fnd::SerialQueue queue_{fnd::TaskPriority::userInitiated, handlerThrew};
  bool activated_ = false;

  fnd::Mutex mutex_;
  fnd::ConditionVariable delegateDone_;
  Listener* owner_ GUARDED_BY(mutex_);  // not used once invalidated
  ListenerDelegate* delegate_ GUARDED_BY(mutex_) = nullptr;
  int delegateCalls_ GUARDED_BY(mutex_) = 0;  // running now
  bool resumed_ GUARDED_BY(mutex_) = false;
  bool invalidated_ GUARDED_BY(mutex_) = false;
  fnd::UnixListener listener_ GUARDED_BY(mutex_);
  std::uint64_t registration_ GUARDED_BY(mutex_) = 0;
};

ListenerCore::ListenerCore(Listener& owner, std::string name)
    : name_(std::move(name)), path_(socketPath(name_)), owner_(&owner) {
  if (std::optional<fnd::FileDescriptor> passed = activatedSocket(name_, path_)) {
    listener_ = fnd::UnixListener::adopt(std::move(*passed));
    activated_ = true;
    return;
  }
  listener_ = listenFresh();
}

fnd::UnixListener ListenerCore::listenFresh() const {
  const ServiceRule rule = PeerPolicy::load().serviceRule(name_);
  fnd::UnixListenOptions options{.mode = rule.mode, .group = std::nullopt, .backlog = SOMAXCONN};
  if (rule.group) {
    options.group = ProcessProbe::real().groupNamed(*rule.group);
    if (!options.group) throw std::runtime_error("xpc: group " + *rule.group + " for " + name_ + " does not exist");
  }
  try {
    return fnd::UnixListener(path_, options);
  } catch (const fnd::SocketPathTaken& e) {
    throw std::runtime_error(std::string("xpc: ") + e.what());
  }
}

void ListenerCore::waitForDelegateLocked(fnd::MutexLock& lock) {
  if (queue_.isCurrent()) return;  // called from the delegate itself
  fnd::Executor::BlockingScope blocked;
  delegateDone_.wait(lock, [&]() REQUIRES(mutex_) { return delegateCalls_ == 0; });
}

void ListenerCore::setDelegate(ListenerDelegate* delegate) {
  fnd::MutexLock lock(mutex_);
  waitForDelegateLocked(lock);
  delegate_ = delegate;
}

void ListenerCore::resume() {
  fnd::MutexLock lock(mutex_);
  if (resumed_ || invalidated_) return;
  resumed_ = true;
  registration_ = IOLoop::shared().add(listener_.fd(), EPOLLIN, shared_from_this());
}

void ListenerCore::invalidate() {
  std::shared_ptr<IOLoop::Handler> released;
  fnd::MutexLock lock(mutex_);
  if (invalidated_) return;
  invalidated_ = true;
  waitForDelegateLocked(lock);
  owner_ = nullptr;
  if (registration_ != 0) {
    released = IOLoop::shared().remove(registration_, listener_.fd());
    registration_ = 0;
  }
  listener_.close();  // removes the path if it is still our socket (never a passed one's)
  lock.unlock();
}

void ListenerCore::pauseAccepting() {
  IOLoop::shared().modify(registration_, listener_.fd(), 0);
  fnd::Executor::shared().enqueue(fnd::TaskPriority::utility, fnd::Job([self = shared_from_this()] {
                                    {
                                      fnd::Executor::BlockingScope blocked;
                                      std::this_thread::sleep_for(kAcceptBackoff);
                                    }
                                    fnd::MutexLock lock(self->mutex_);
                                    if (self->registration_ != 0) {
                                      IOLoop::shared().modify(self->registration_, self->listener_.fd(), EPOLLIN);
                                    }
                                  }));
}

void ListenerCore::onEvents(std::uint64_t registration, std::uint32_t) {
  auto self = shared_from_this();
  for (int i = 0; i < kAcceptsPerEvent; ++i) {
    std::optional<fnd::FileDescriptor> accepted;
    {
      fnd::MutexLock lock(mutex_);
      if (registration != registration_) return;
      try {
        accepted = listener_.accept(fnd::kNoWait, fnd::SocketMode::nonBlocking);
      } catch (const std::system_error& e) {
        const int error = e.code().value();
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
          log(name_ + ": cannot accept (" + e.code().message() + "); pausing");
          pauseAccepting();
        }
        return;
      }
      if (!accepted) return;  // the backlog is empty
    }
    PeerCredentials peer = credentialsOf(accepted->get());
    const std::uint64_t acceptedAt = ProcessProbe::real().bootTicks();
    std::shared_ptr<Connection> connection(
        new Connection(ConnectionCore::accepted(std::move(*accepted), std::move(peer), acceptedAt)));
    queue_.async(fnd::Job([self, connection] { self->offer(connection); }));
  }
}

void ListenerCore::offer(const std::shared_ptr<Connection>& connection) {
  ListenerDelegate* delegate = nullptr;
  Listener* owner = nullptr;
  {
    fnd::MutexLock lock(mutex_);
    if (!invalidated_ && delegate_ != nullptr) {
      delegate = delegate_;
      owner = owner_;
      ++delegateCalls_;
    }
  }
  bool keep = false;
  if (delegate != nullptr) {
    try {
      keep = delegate->shouldAcceptNewConnection(*owner, connection);
    } catch (const std::exception& e) {
      log(name_ + ": the delegate threw: " + e.what());
    } catch (...) {
      log(name_ + ": the delegate threw");
    }
    fnd::MutexLock lock(mutex_);
    --delegateCalls_;
    delegateDone_.notifyAll();
  }
  if (!keep) connection->invalidate();
}

}  // namespace detail

Listener::Listener(std::string machServiceName)
    : core_(std::make_shared<detail::ListenerCore>(*this, std::move(machServiceName))) {}

Listener::~Listener() {
  core_->invalidate();
}

void Listener::setDelegate(ListenerDelegate* delegate) {
  core_->setDelegate(delegate);
}

void Listener::resume() {
  core_->resume();
}

void Listener::invalidate() {
  core_->invalidate();
}

const std::string& Listener::serviceName() const {
  return core_->name();
}

const std::string& Listener::path() const {
  return core_->path();
}

bool Listener::activated() const {
  return core_->activated();
}

}  // namespace xpc
