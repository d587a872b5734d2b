#include "Foundation/UnixSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <random>
#include <utility>

#include "Foundation/Error.h"
#include "Foundation/Executor.h"

#ifndef SO_PASSPIDFD
#define SO_PASSPIDFD 76
#endif
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
#ifndef SCM_PIDFD
#define SCM_PIDFD 0x04
#endif

namespace fnd {

namespace {

using std::chrono::nanoseconds;

// The most descriptors one message may carry (the kernel's SCM_MAX_FD).
constexpr std::size_t kMaxPassedDescriptors = 253;
// Room in a read's control buffer beyond what is asked for, so that nothing the kernel adds unasked
// truncates it.
constexpr std::size_t kControlSlack = 64;
constexpr std::size_t kMaxControlSize = CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors) + CMSG_SPACE(sizeof(ucred)) +
                                        CMSG_SPACE(sizeof(int)) + kControlSlack;
// How many temporary names a listener tries before it gives up.
constexpr int kBindAttempts = 8;

sockaddr_un addressFor(const std::string& path, const char* call) {
  sockaddr_un address{};
  if (path.empty() || path.find('\0') != std::string::npos) throwSystemError(EINVAL, call, path);
  // sun_path holds the path and its terminating NUL.
  if (path.size() >= sizeof address.sun_path) throwSystemError(ENAMETOOLONG, call, path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

const sockaddr* raw(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

nanoseconds remaining(Deadline deadline) {
  const Deadline now = BootClock::now();
  return deadline > now ? deadline - now : nanoseconds(0);
}

// Waits until `events` are ready on `fd` or the deadline passes; false when it passed first. An error or
// hang-up counts as ready: the call that follows reports it.
bool waitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    const nanoseconds left = remaining(deadline);
    if (left <= nanoseconds(0)) return false;
    // Rounded up, so that a wait never ends just short of the deadline only to wait again.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{.fd = fd, .events = events, .revents = 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<decltype(milliseconds)>(milliseconds, INT_MAX)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) throwErrno("poll");
  }
}

// Counts a worker of the shared executor as blocked from the first wait on.
class Waiting {
 public:
  void begin() {
    if (!scope_) scope_.emplace();
  }

 private:
  std::optional<Executor::BlockingScope> scope_;
};

bool setOption(int socket, int option, int value) {
  return ::setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) == 0;
}

void setNonBlocking(int socket, bool on, const std::string& path) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) throwErrno("fcntl", path);
  const int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (wanted != flags && ::fcntl(socket, F_SETFL, wanted) != 0) throwErrno("fcntl", path);
}

void setSendTimeout(int socket, nanoseconds timeout, const std::string& path) {
  const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  const timeval value{.tv_sec = static_cast<time_t>(micro / 1000000),
                      .tv_usec = static_cast<suseconds_t>(micro % 1000000)};
  if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) {
    throwErrno("setsockopt SO_SNDTIMEO", path);
  }
}

std::string temporaryNameBeside(const std::string& path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random(std::random_device{}());
  std::string name = path.substr(0, path.rfind('/') + 1) + ".sock-";
  for (int i = 0; i < 9; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// Throws `SocketPathTaken` unless `path` is free or holds a socket nobody listens on any more.
void refuseWhatIsInTheWay(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return;
    throwErrno("lstat", path);
  }
  if (!S_ISSOCK(status.st_mode)) throw SocketPathTaken(SocketPathTaken::Reason::notASocket, path);
  try {
    connectUnixSocket(path, kNoWait);
  } catch (const std::system_error& e) {
    const int error = e.code().value();
    if (error == ECONNREFUSED || error == ENOENT) return;  // a socket its listener left behind
    if (error != ETIMEDOUT) throw;                         // a full backlog: someone is listening
  }
  throw SocketPathTaken(SocketPathTaken::Reason::listening, path);
}

}  // namespace

// ---- connecting ----

FileDescriptor connectUnixSocket(const std::string& path, Deadline deadline, const UnixConnectOptions& options) {
  const sockaddr_un address = addressFor(path, "connect");
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) throwErrno("socket");
  if (options.passCredentials) {
    if (!passCredentials(socket.get(), true)) throwErrno("setsockopt SO_PASSCRED", path);
    passPidfds(socket.get(), true);  // not before Linux 6.5; the reader copes without
  }
  // A blocking connect waits for room in the backlog as long as the send timeout says; with no time
  // left, a non-blocking one tries once.
  Waiting waiting;
  bool timed = false;
  bool nonBlocking = false;
  for (;;) {
    const nanoseconds left = remaining(deadline);
    if (left > nanoseconds(0)) {
      setSendTimeout(socket.get(), std::max<nanoseconds>(left, std::chrono::microseconds(1)), path);
      timed = true;
      waiting.begin();
    } else if (!nonBlocking) {
      setNonBlocking(socket.get(), true, path);
      nonBlocking = true;
    }
    if (::connect(socket.get(), raw(address), sizeof address) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (remaining(deadline) > nanoseconds(0)) continue;
      throwSystemError(ETIMEDOUT, "connect", path);
    }
    throwErrno("connect", path);
  }
  if (timed) setSendTimeout(socket.get(), nanoseconds(0), path);  // no timeout from now on
  setNonBlocking(socket.get(), options.mode == SocketMode::nonBlocking, path);
  return socket;
}

bool passCredentials(int socket, bool on) {
  return setOption(socket, SO_PASSCRED, on ? 1 : 0);
}

bool passPidfds(int socket, bool on) {
  return setOption(socket, SO_PASSPIDFD, on ? 1 : 0);
}

// ---- reading and writing ----

std::optional<SocketRead> receiveFromSocket(int socket, std::span<std::uint8_t> buffer, Deadline deadline,
                                            std::size_t maxDescriptors) {
  const std::size_t controlSize = CMSG_SPACE(sizeof(int) * std::min(maxDescriptors, kMaxPassedDescriptors)) +
                                  CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int)) + kControlSlack;
  alignas(cmsghdr) unsigned char control[kMaxControlSize];
  Waiting waiting;
  for (;;) {
    iovec iov{.iov_base = buffer.data(), .iov_len = buffer.size()};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = controlSize;
    const ssize_t n = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throwErrno("recvmsg");
      if (remaining(deadline) > nanoseconds(0)) waiting.begin();
      if (!waitFor(socket, POLLIN, deadline)) return std::nullopt;
      continue;
    }
    // Every descriptor that arrived is owned before anything else can fail, so that none can leak.
    SocketRead read;
    read.size = static_cast<std::size_t>(n);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      if (c->cmsg_type == SCM_RIGHTS) {
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          read.descriptors.emplace_back(fd);
        }
      } else if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
        read.sender = SocketCredentials{.pid = credentials.pid, .uid = credentials.uid, .gid = credentials.gid};
      } else if (c->cmsg_type == SCM_PIDFD && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        read.senderPidfd.reset(fd);
      }
    }
    read.truncated = (message.msg_flags & MSG_CTRUNC) != 0;
    return read;
  }
}

std::size_t sendOnSocket(int socket, std::span<const std::uint8_t> bytes, Deadline deadline,
                         std::span<const int> descriptors) {
  if (descriptors.size() > kMaxPassedDescriptors) throwSystemError(EINVAL, "sendmsg");
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)];
  Waiting waiting;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    iovec iov{.iov_base = const_cast<std::uint8_t*>(bytes.data() + sent), .iov_len = bytes.size() - sent};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    if (sent == 0 && !descriptors.empty()) {
      const std::size_t size = sizeof(int) * descriptors.size();
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(size);
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(size);
      std::memcpy(CMSG_DATA(c), descriptors.data(), size);
    }
    const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) throwSystemError(EIO, "sendmsg");  // nothing taken of a non-empty rest: it would spin
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throwErrno("sendmsg");
    if (remaining(deadline) > nanoseconds(0)) waiting.begin();
    if (!waitFor(socket, POLLOUT, deadline)) break;
  }
  return sent;
}

// ---- the other end ----

std::optional<SocketCredentials> peerCredentials(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return SocketCredentials{.pid = credentials.pid, .uid = credentials.uid, .gid = credentials.gid};
}

FileDescriptor peerPidfd(int socket) {
  int fd = -1;
  socklen_t size = sizeof fd;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &fd, &size) != 0) return FileDescriptor();
  return FileDescriptor(fd);
}

FileDescriptor openPidfd(pid_t pid) {
  return FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

std::optional<PinnedPeer> pinnedPeer(int socket) {
  const std::optional<SocketCredentials> credentials = peerCredentials(socket);
  if (!credentials) return std::nullopt;
  FileDescriptor pidfd = peerPidfd(socket);
  const bool atConnect = pidfd.valid();
  if (!atConnect) {
    if (errno != ENOPROTOOPT) return std::nullopt;
    if (credentials->pid <= 0) {
      errno = ESRCH;  // a process this pid namespace cannot name
      return std::nullopt;
    }
    pidfd = openPidfd(credentials->pid);
    if (!pidfd.valid()) return std::nullopt;
  }
  return PinnedPeer{.credentials = *credentials, .pidfd = std::move(pidfd), .pinnedAtConnect = atConnect};
}

// ---- listening ----

namespace {

std::string takenBecause(SocketPathTaken::Reason reason, const std::string& path) {
  return reason == SocketPathTaken::Reason::listening ? "another process is listening on " + path
                                                      : path + " exists and is not a socket";
}

}  // namespace

SocketPathTaken::SocketPathTaken(Reason reason, const std::string& path)
    : std::runtime_error(takenBecause(reason, path)), reason_(reason) {}

UnixListener::UnixListener(std::string path, const UnixListenOptions& options) : path_(std::move(path)) {
  addressFor(path_, "bind");  // a path that cannot be an address is refused before anything is done
  refuseWhatIsInTheWay(path_);

  FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listening.valid()) throwErrno("socket");
  std::string bound = temporaryNameBeside(path_);
  const bool viaTemporary = bound.size() < sizeof(sockaddr_un{}.sun_path);
  if (!viaTemporary) {
    // The temporary name does not fit where the path just does: bind in place of the stale socket.
    bound = path_;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) throwErrno("unlink", path_);
  }
  for (int attempt = 1;; ++attempt) {
    const sockaddr_un address = addressFor(bound, "bind");
    if (::bind(listening.get(), raw(address), sizeof address) == 0) break;
    if (errno != EADDRINUSE || !viaTemporary || attempt == kBindAttempts) throwErrno("bind", bound);
    bound = temporaryNameBeside(path_);
  }
  // The file at `bound` is ours from here on, and goes again if listening cannot be finished.
  auto fail = [&](const char* call) {
    const std::system_error error = systemError(errno, call, bound);
    ::unlink(bound.c_str());
    throw error;
  };
  if (::chmod(bound.c_str(), options.mode) != 0) fail("chmod");
  if (options.group && ::chown(bound.c_str(), static_cast<uid_t>(-1), *options.group) != 0) fail("chown");
  struct stat status {};
  if (::lstat(bound.c_str(), &status) != 0) fail("lstat");
  // Listening before the socket takes its name: a client that finds the path is never refused.
  if (::listen(listening.get(), options.backlog) != 0) fail("listen");
  if (viaTemporary && ::rename(bound.c_str(), path_.c_str()) != 0) fail("rename");
  socket_ = std::move(listening);
  ownsPath_ = true;
  boundDevice_ = status.st_dev;
  boundInode_ = status.st_ino;
}

UnixListener UnixListener::adopt(FileDescriptor listening) {
  UnixListener listener;
  setNonBlocking(listening.get(), true, {});
  listener.socket_ = std::move(listening);
  return listener;
}

UnixListener::UnixListener(UnixListener&& other) noexcept
    : socket_(std::move(other.socket_)),
      path_(std::move(other.path_)),
      ownsPath_(std::exchange(other.ownsPath_, false)),
      boundDevice_(other.boundDevice_),
      boundInode_(other.boundInode_) {}

UnixListener& UnixListener::operator=(UnixListener&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = std::move(other.socket_);
    path_ = std::move(other.path_);
    ownsPath_ = std::exchange(other.ownsPath_, false);
    boundDevice_ = other.boundDevice_;
    boundInode_ = other.boundInode_;
  }
  return *this;
}

UnixListener::~UnixListener() {
  close();
}

std::optional<FileDescriptor> UnixListener::accept(Deadline deadline, SocketMode mode) {
  const int flags = SOCK_CLOEXEC | (mode == SocketMode::nonBlocking ? SOCK_NONBLOCK : 0);
  Waiting waiting;
  for (;;) {
    const int fd = ::accept4(socket_.get(), nullptr, nullptr, flags);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throwErrno("accept4", path_);
    if (remaining(deadline) > nanoseconds(0)) waiting.begin();
    if (!waitFor(socket_.get(), POLLIN, deadline)) return std::nullopt;
  }
}

void UnixListener::close() {
  if (ownsPath_) {
    struct stat status {};
    if (::lstat(path_.c_str(), &status) == 0 && status.st_dev == boundDevice_ && status.st_ino == boundInode_) {
      ::unlink(path_.c_str());
    }
    ownsPath_ = false;
  }
  socket_.close();
}

}  // namespace fnd
