// Unix domain stream sockets at paths: connecting, listening, accepting, sending and receiving within a
// deadline, and who is at the other end.
//
// Every socket made here is close-on-exec. Waiting is poll(2) on the socket until a deadline on the boot
// clock; an interrupted call is made again; a worker of the shared executor that waits counts as blocked,
// so queued work goes on without it. A deadline that has passed (`kNoWait`) makes one attempt and never
// waits, which is how a socket driven by an event loop is served. Sending never raises SIGPIPE.
//
// A path must fit a socket address (at most 107 bytes) and hold no NUL: a longer one is refused with
// ENAMETOOLONG, an empty one (or one with a NUL) with EINVAL, before any socket is made. Failures throw
// std::system_error of the generic category whose what() is "<call> <path>: <the system's message>" (see
// Error.h), except where said otherwise.
//
// Listening is staged so that the path never names a socket that is not ready: the socket is bound under
// a temporary name in the same directory, given its mode (and group), made to listen, and only then
// renamed over the path. (When the temporary name would not fit a socket address and the path just does,
// it is bound at the path itself.) What is already at the path decides first: nothing, or a socket
// nobody listens on (a dead process's), is replaced; a socket where a live listener answers, or anything
// that is not a socket (a file, a directory, a symbolic link), is left as it is and refused with
// `SocketPathTaken`. The listener remembers the file it bound (device and inode) and on closing removes
// the path only if that file is still there, so that a successor's socket is never taken away.
//
// The other end: `peerCredentials` are what the kernel recorded when the connection was made
// (SO_PEERCRED), whoever holds that pid number now. `pinnedPeer` adds a pidfd, which names one process
// for good: the kernel's own from the connection (SO_PEERPIDFD, Linux 6.5 and later), else one opened
// from the pid afterwards (pidfd_open(2)). That fallback leaves a race: had the peer exited between its
// connect and our look, and its number gone round to a newer process, the pidfd names the newcomer.
// `pinnedAtConnect` says which one was had. A caller that trusts the pidfd must rule the newcomer out;
// the XPC layer's peer check (XPC/PeerCheck.h) does so: a process that took the number started after the
// connection was accepted (its start time says so), it holds no end of the socket, so nothing it writes
// arrives there (every read carries its writer's credentials), and bytes the dead peer left are seen
// waiting before the check passes.
//
// Thread safety: the functions may be called from any thread, on sockets that no other thread closes
// meanwhile. A UnixListener is used by one thread at a time.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Foundation/BootClock.h"
#include "Foundation/FileDescriptor.h"

namespace fnd {

// When a wait gives up, on the boot clock.
using Deadline = BootClock::time_point;
// A deadline long passed: one attempt, no waiting.
inline constexpr Deadline kNoWait{};

// How a socket handed over behaves: blocking calls, or non-blocking ones for an event loop.
enum class SocketMode { blocking, nonBlocking };

// Who a process is, as the kernel reports it.
struct SocketCredentials {
  pid_t pid = 0;  // 0 for a process in a pid namespace this one cannot see
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  friend bool operator==(const SocketCredentials&, const SocketCredentials&) = default;
};

struct UnixConnectOptions {
  // Every read is to carry its writer's credentials (SO_PASSCRED) and, where the kernel has it, pidfd
  // (SO_PASSPIDFD): set before connect(2), so that the very first bytes of the other end carry them.
  bool passCredentials = false;
  SocketMode mode = SocketMode::blocking;
};

// Connects to the socket at `path`, waiting until `deadline` for room in its listener's backlog.
// Throws as above ("connect <path>"): ENOENT or ECONNREFUSED when nobody listens there, ETIMEDOUT when the
// backlog stayed full until the deadline.
FileDescriptor connectUnixSocket(const std::string& path, Deadline deadline, const UnixConnectOptions& options = {});

// Turns the writer's credentials (SO_PASSCRED) on every read of `socket` on or off. False with errno set
// on failure.
bool passCredentials(int socket, bool on);
// The same for the writer's pidfd (SO_PASSPIDFD); false with ENOPROTOOPT on kernels before 6.5.
bool passPidfds(int socket, bool on);

// What one read brought.
struct SocketRead {
  std::size_t size = 0;                     // bytes read; 0 when the other end has closed
  std::vector<FileDescriptor> descriptors;  // passed with the bytes (SCM_RIGHTS), in order, close-on-exec
  std::optional<SocketCredentials> sender;  // the writer's, when the socket asks for them
  FileDescriptor senderPidfd;               // the writer's pidfd, when the socket asks for one
  bool truncated = false;                   // more descriptors came than there was room for; the rest are gone
};

// Reads what has arrived on `socket`, at most `buffer.size()` bytes (an empty buffer would read as the
// end), waiting until `deadline` for something to arrive; none when nothing came by then. There is room
// for `maxDescriptors` passed descriptors and the writer's credentials and pidfd, with a little to spare;
// a read that brings more than fit is `truncated`. Throws ("recvmsg") on failure, ECONNRESET among others.
std::optional<SocketRead> receiveFromSocket(int socket, std::span<std::uint8_t> buffer, Deadline deadline,
                                            std::size_t maxDescriptors = 0);

// Writes `bytes` to `socket`, waiting until `deadline` for room while some are left; `descriptors` go
// with the first byte (SCM_RIGHTS, at most 253). Gives how many bytes went: all, or fewer when the
// deadline passed first (0 when there was no room at all; then the descriptors have not gone either).
// Throws ("sendmsg") on failure: EPIPE when the other end has closed.
std::size_t sendOnSocket(int socket, std::span<const std::uint8_t> bytes, Deadline deadline,
                         std::span<const int> descriptors = {});

// The process that made the other end of `socket`, as the kernel recorded it then (SO_PEERCRED). None
// with errno set on failure.
std::optional<SocketCredentials> peerCredentials(int socket);

struct PinnedPeer {
  SocketCredentials credentials;
  FileDescriptor pidfd;          // the peer's process, close-on-exec
  bool pinnedAtConnect = false;  // the kernel's pidfd of the connection; false: opened from the pid later
};

// The peer's credentials and a pidfd for its process (see above). None with errno set when either
// cannot be had (ESRCH: the process is gone).
std::optional<PinnedPeer> pinnedPeer(int socket);
// The kernel's pidfd of the peer (SO_PEERPIDFD); invalid with errno set when there is none (ENOPROTOOPT:
// the kernel lacks it).
FileDescriptor peerPidfd(int socket);
// A pidfd of the process `pid` now (pidfd_open(2)); invalid with errno set on failure.
FileDescriptor openPidfd(pid_t pid);

// Listening at a path refused because of what is already there. what() names the path and says which.
class SocketPathTaken : public std::runtime_error {
 public:
  enum class Reason { listening, notASocket };
  SocketPathTaken(Reason reason, const std::string& path);
  Reason reason() const noexcept { return reason_; }

 private:
  Reason reason_;
};

struct UnixListenOptions {
  mode_t mode = 0600;          // of the socket file: who may connect
  std::optional<gid_t> group;  // of the socket file, when not the process's
  int backlog = SOMAXCONN;
};

// A listening socket, non-blocking, and the path it is bound at while it is ours. Closed (and its path
// removed, if still ours) when the object goes.
class UnixListener {
 public:
  // Listens at `path` as described above. Throws `SocketPathTaken`, or std::system_error naming the call
  // that failed; nothing of ours is left behind then.
  explicit UnixListener(std::string path, const UnixListenOptions& options = {});
  // Listens nowhere (`fd()` is -1) until another listener is moved in.
  UnixListener() = default;
  // Takes over a socket that already listens (one a service manager passed): its path is not ours and is
  // never removed.
  static UnixListener adopt(FileDescriptor listening);

  UnixListener(UnixListener&& other) noexcept;
  UnixListener& operator=(UnixListener&& other) noexcept;
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;
  ~UnixListener();

  // The listening socket; -1 once closed.
  int fd() const { return socket_.get(); }
  // The path listened at; empty for an adopted socket.
  const std::string& path() const { return path_; }

  // Takes the next connection off the backlog, waiting until `deadline` for one; none when none came by
  // then. A connection given up before it was taken is passed over. Throws ("accept4") on failure,
  // EMFILE or ENFILE when out of descriptors.
  std::optional<FileDescriptor> accept(Deadline deadline, SocketMode mode = SocketMode::blocking);

  // Removes the path if it is still the socket file this listener bound, then closes the socket.
  // Idempotent.
  void close();

 private:
  FileDescriptor socket_;
  std::string path_;
  bool ownsPath_ = false;  // the file at path_ was bound by us, as identified here
  dev_t boundDevice_ = 0;
  ino_t boundInode_ = 0;
};

}  // namespace fnd
