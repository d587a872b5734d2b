#include "XPC/Listener.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <Foundation/Error.h>
#include <Foundation/SerialQueue.h>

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

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{.device = st.st_dev, .inode = st.st_ino};
}

// Throws unless `path` is free or holds a socket nobody listens on any more.
void checkInTheWay(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    fnd::throwErrno("lstat");
  }
  if (!S_ISSOCK(st.st_mode)) throw std::runtime_error("xpc: " + path + " exists and is not a socket");
  const fnd::FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe.valid()) fnd::throwErrno("socket");
  const sockaddr_un address = addressOf(path);
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN) {
    throw std::runtime_error("xpc: another process is listening on " + path);
  }
  if (errno != ECONNREFUSED && errno != ENOENT) fnd::throwErrno("connect");
}

std::string temporaryName(const std::string& directory) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random(std::random_device{}());
  std::string name = directory + "/.xpc-";
  for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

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
  // A new socket bound to `path_` and listening on it.
  fnd::FileDescriptor bindFresh();
  void offer(const std::shared_ptr<Connection>& connection) EXCLUDES(mutex_);
  void waitForDelegateLocked(fnd::MutexLock& lock) REQUIRES(mutex_);
  void pauseAccepting() REQUIRES(mutex_);

  const std::string name_;
  const std::string path_;
  fnd::SerialQueue queue_{fnd::TaskPriority::userInitiated, handlerThrew};
  bool activated_ = false;
  std::optional<FileIdentity> boundFile_;  // the socket file we made, to remove it only if still ours

  fnd::Mutex mutex_;
  fnd::ConditionVariable delegateDone_;
  Listener* owner_ GUARDED_BY(mutex_);  // not used once invalidated
  ListenerDelegate* delegate_ GUARDED_BY(mutex_) = nullptr;
  int delegateCalls_ GUARDED_BY(mutex_) = 0;  // running now
  bool resumed_ GUARDED_BY(mutex_) = false;
  bool invalidated_ GUARDED_BY(mutex_) = false;
  fnd::FileDescriptor socket_ GUARDED_BY(mutex_);
  std::uint64_t registration_ GUARDED_BY(mutex_) = 0;
};

ListenerCore::ListenerCore(Listener& owner, std::string name)
    : name_(std::move(name)), path_(socketPath(name_)), owner_(&owner) {
  if (std::optional<fnd::FileDescriptor> passed = activatedSocket(name_, path_)) {
    socket_ = std::move(*passed);
    activated_ = true;
    return;
  }
  socket_ = bindFresh();
}

fnd::FileDescriptor ListenerCore::bindFresh() {
  const ServiceRule rule = PeerPolicy::load().serviceRule(name_);
  std::optional<gid_t> group;
  if (rule.group) {
    std::optional<gid_t> g = ProcessProbe::real().groupNamed(*rule.group);
    if (!g) throw std::runtime_error("xpc: group " + *rule.group + " for " + name_ + " does not exist");
    group = g;
  }
  checkInTheWay(path_);

  fnd::FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listening.valid()) fnd::throwErrno("socket");
  const std::string directory = path_.substr(0, path_.rfind('/'));
  std::string bound = temporaryName(directory);
  const bool viaTemporary = bound.size() < sizeof(sockaddr_un{}.sun_path);
  if (!viaTemporary) {
    // The temporary name does not fit where the real one just does: bind in place instead.
    bound = path_;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) fnd::throwErrno("unlink");
  }
  for (int attempt = 0;; ++attempt) {
    const sockaddr_un address = addressOf(bound);
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    if (errno != EADDRINUSE || !viaTemporary || attempt == 8) fnd::throwErrno("bind");
    bound = temporaryName(directory);
  }
  auto discard = [&] { ::unlink(bound.c_str()); };
  if (::chmod(bound.c_str(), rule.mode) != 0) {
    const std::system_error error = fnd::systemError(errno, "chmod");
    discard();
    throw error;
  }
  if (group && ::chown(bound.c_str(), static_cast<uid_t>(-1), *group) != 0) {
    const std::system_error error = fnd::systemError(errno, "chown");
    discard();
    throw error;
  }
  boundFile_ = identityOf(bound);
  // Listening before the socket takes its name: a client that finds the path is never refused.
  if (::listen(listening.get(), SOMAXCONN) != 0) {
    const std::system_error error = fnd::systemError(errno, "listen");
    discard();
    throw error;
  }
  if (viaTemporary && ::rename(bound.c_str(), path_.c_str()) != 0) {
    const std::system_error error = fnd::systemError(errno, "rename");
    discard();
    throw error;
  }
  return listening;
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
  registration_ = IOLoop::shared().add(socket_.get(), EPOLLIN, shared_from_this());
}

void ListenerCore::invalidate() {
  std::shared_ptr<IOLoop::Handler> released;
  fnd::MutexLock lock(mutex_);
  if (invalidated_) return;
  invalidated_ = true;
  waitForDelegateLocked(lock);
  owner_ = nullptr;
  if (registration_ != 0) {
    released = IOLoop::shared().remove(registration_, socket_.get());
    registration_ = 0;
  }
  if (!activated_ && boundFile_ && identityOf(path_) == boundFile_) ::unlink(path_.c_str());
  socket_.close();
  lock.unlock();
}

void ListenerCore::pauseAccepting() {
  IOLoop::shared().modify(registration_, socket_.get(), 0);
  fnd::Executor::shared().enqueue(fnd::TaskPriority::utility, fnd::Job([self = shared_from_this()] {
                                    {
                                      fnd::Executor::BlockingScope blocked;
                                      std::this_thread::sleep_for(kAcceptBackoff);
                                    }
                                    fnd::MutexLock lock(self->mutex_);
                                    if (self->registration_ != 0) {
                                      IOLoop::shared().modify(self->registration_, self->socket_.get(), EPOLLIN);
                                    }
                                  }));
}

void ListenerCore::onEvents(std::uint64_t registration, std::uint32_t) {
  auto self = shared_from_this();
  for (int i = 0; i < kAcceptsPerEvent; ++i) {
    fnd::FileDescriptor accepted;
    {
      fnd::MutexLock lock(mutex_);
      if (registration != registration_) return;
      const int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          log(name_ + ": cannot accept (" + std::strerror(errno) + "); pausing");
          pauseAccepting();
        }
        return;
      }
      accepted = fnd::FileDescriptor(fd);
    }
    PeerCredentials peer = credentialsOf(accepted.get());
    const std::uint64_t acceptedAt = ProcessProbe::real().bootTicks();
    std::shared_ptr<Connection> connection(
        new Connection(ConnectionCore::accepted(std::move(accepted), std::move(peer), acceptedAt)));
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
