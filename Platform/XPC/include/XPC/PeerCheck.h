// Checks the process at the other end of a Unix socket against a peer rule, so that pid reuse cannot
// pass one process off as another.
//
// The accepting side checks the process that connected: its credentials as the kernel recorded them
// at connect(2) (SO_PEERCRED), and a pidfd for that same process (SO_PEERPIDFD, Linux 6.5 and later).
// A pidfd names one process for good, whatever becomes of its pid number. The check then
//   1. allows the user (SO_PEERCRED's uid and gid against the rule's users and groups);
//   2. compares the executable of /proc/<pid>/exe with the rule's, by device and inode;
//   3. confirms through the pidfd that the process has not exited. A pid number cannot pass to another
//      process while its holder lives (not even as a zombie), so a live pidfd after step 2 proves that
//      /proc/<pid> was our peer while we looked at it;
//   4. requires that nothing has arrived on the socket yet. A process could send messages, then
//      execve(2) the allowed program before the check looks at it: such bytes are queued by now, and
//      refuse the connection. (The connecting side sends nothing before the hello; see Frame.h.)
// (Reading SO_PEERCRED again would prove nothing: the kernel records it once, at connect(2), so it names
// the same pid whoever holds that number now.)
// After the check every read must carry SCM_CREDENTIALS naming that pid and uid, and the pidfd must
// still be live: a forked child or a process that got the socket passed to it is refused (the kernel
// stamps each write with its writer's credentials and never merges two writers' bytes in one read).
//
// Without SO_PEERPIDFD (older kernels) the pidfd is opened from the pid (pidfd_open(2)) after the fact;
// then it may name a newer process that took the number. Such a process started after the connection
// was made, so its start time (/proc/<pid>/stat, read before and after step 2 and required unchanged) must
// not be later than the accept. What remains — the peer died and its number came round again between its
// connect and our accept — cannot get a message through: the newcomer did not make the connection and
// does not hold it, bytes the dead peer wrote are caught by step 4, and bytes of any other holder carry
// another pid.
//
// The connecting side checks the process that sent the service's hello, by the hello's credentials and,
// where the kernel passes one (SO_PASSPIDFD), its pidfd: with socket activation the listening socket was
// made by the service manager, so SO_PEERCRED names the manager, not the service.
//
// `ProcessProbe` is the seam to the kernel; `ProcessProbe::real()` asks it, and tests substitute their
// own to play out reuse and exit races. Thread safety: `real()` is stateless; the functions are pure
// over the probe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Foundation/FileDescriptor.h>

#include "XPC/PeerPolicy.h"

namespace xpc {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Who is at the other end, as the kernel reports it (SO_PEERCRED or SCM_CREDENTIALS).
struct PeerProcess {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  friend bool operator==(const PeerProcess&, const PeerProcess&) = default;
};

class ProcessProbe {
 public:
  virtual ~ProcessProbe() = default;
  static ProcessProbe& real();

  // SO_PEERPIDFD of `socket`; invalid with errno set when there is none (ENOPROTOOPT: the kernel lacks it).
  virtual fnd::FileDescriptor peerPidfd(int socket) = 0;
  // pidfd_open(2); invalid with errno set on failure.
  virtual fnd::FileDescriptor openPidfd(pid_t pid) = 0;
  // True when the process of `pidfd` has exited (or the question cannot be answered).
  virtual bool exited(int pidfd) = 0;
  // The file /proc/<pid>/exe leads to.
  virtual std::optional<FileIdentity> executableOf(pid_t pid) = 0;
  // The process's start time in clock ticks since boot (/proc/<pid>/stat, field 22).
  virtual std::optional<std::uint64_t> startTimeOf(pid_t pid) = 0;
  // Now, in the same clock ticks since boot.
  virtual std::uint64_t bootTicks() = 0;
  virtual std::optional<FileIdentity> fileIdentity(const std::string& path) = 0;
  // Bytes waiting to be read on `socket` (FIONREAD).
  virtual std::optional<std::size_t> unreadBytes(int socket) = 0;
  virtual std::optional<std::string> userName(uid_t uid) = 0;
  // The user's primary group and its supplementary groups in the user database.
  virtual std::vector<gid_t> groupsOfUser(uid_t uid) = 0;
  virtual std::optional<gid_t> groupNamed(const std::string& name) = 0;
};

struct PeerVerdict {
  bool allowed = false;
  std::string reason = {};      // why not, for the log
  fnd::FileDescriptor pidfd{};  // the checked process, when allowed
};

// True when the rule lets `uid` (running with `gid`) in.
bool userAllowed(ProcessProbe& probe, const PeerRule& rule, uid_t uid, gid_t gid);

// The accepting side's check of the process that connected `socket` (accepted at `acceptedAt`, clock
// ticks since boot). `connector` comes from SO_PEERCRED.
PeerVerdict verifyConnector(ProcessProbe& probe, const PeerRule& rule, int socket, const PeerProcess& connector,
                            std::uint64_t acceptedAt);

// The connecting side's check of the process that sent the hello (credentials and pidfd from the read
// that brought it; the pidfd may be invalid), received at `receivedAt`.
PeerVerdict verifySender(ProcessProbe& probe, const PeerRule& rule, const PeerProcess& sender,
                         fnd::FileDescriptor senderPidfd, std::uint64_t receivedAt);

}  // namespace xpc
