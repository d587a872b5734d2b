// The peer check's reasoning; the argument for it is in PeerCheck.h.
#include "XPC/PeerCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace xpc {

namespace {

PeerVerdict refuse(std::string reason) {
  return PeerVerdict{.allowed = false, .reason = std::move(reason), .pidfd = fnd::FileDescriptor()};
}

bool isNumber(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Steps 2 and 3: the executable of the live process `pid` (pinned by `pidfd`). With `startedBy`, the pidfd
// was opened from the number after the fact, and the process must have started by then.
PeerVerdict verifyProcess(ProcessProbe& probe, const PeerRule& rule, pid_t pid, fnd::FileDescriptor pidfd,
                          std::optional<std::uint64_t> startedBy) {
  const std::string who = "pid " + std::to_string(pid);
  std::optional<std::uint64_t> before;
  if (startedBy) {
    before = probe.startTimeOf(pid);
    if (!before) return refuse(who + ": cannot read its start time");
    if (*before > *startedBy) return refuse(who + " was reused: its process started after the connection");
  }
  const std::optional<FileIdentity> wanted = probe.fileIdentity(rule.executable);
  if (!wanted) return refuse(rule.executable + " is not installed");
  const std::optional<FileIdentity> running = probe.executableOf(pid);
  if (!running) return refuse(who + ": cannot read its executable");
  if (startedBy && probe.startTimeOf(pid) != before) return refuse(who + " changed hands during the check");
  // Only now: a process that is still there was the one /proc/<pid> showed.
  if (probe.exited(pidfd.get())) return refuse(who + " exited during the check");
  if (*running != *wanted) return refuse(who + " does not run " + rule.executable);
  return PeerVerdict{.allowed = true, .reason = {}, .pidfd = std::move(pidfd)};
}

}  // namespace

bool userAllowed(ProcessProbe& probe, const PeerRule& rule, uid_t uid, gid_t gid) {
  const std::optional<std::string> name = probe.userName(uid);
  for (const std::string& user : rule.users) {
    if (isNumber(user) ? user == std::to_string(uid) : (name && user == *name)) return true;
  }
  if (rule.groups.empty()) return false;
  const std::vector<gid_t> memberOf = probe.groupsOfUser(uid);
  for (const std::string& group : rule.groups) {
    const std::optional<gid_t> g = probe.groupNamed(group);
    if (!g) continue;
    if (*g == gid || std::find(memberOf.begin(), memberOf.end(), *g) != memberOf.end()) return true;
  }
  return false;
}

PeerVerdict verifyConnector(ProcessProbe& probe, const PeerRule& rule, int socket, const PeerProcess& connector,
                            std::uint64_t acceptedAt) {
  if (connector.pid <= 0) return refuse("the peer's pid is unknown here (another pid namespace?)");
  if (!userAllowed(probe, rule, connector.uid, connector.gid)) {
    return refuse("user " + std::to_string(connector.uid) + " is not allowed");
  }
  fnd::FileDescriptor pidfd = probe.peerPidfd(socket);
  std::optional<std::uint64_t> startedBy;
  if (!pidfd.valid()) {
    if (errno != ENOPROTOOPT) return refuse(std::string("SO_PEERPIDFD: ") + std::strerror(errno));
    pidfd = probe.openPidfd(connector.pid);
    if (!pidfd.valid()) return refuse(std::string("pidfd_open: ") + std::strerror(errno));
    startedBy = acceptedAt;
  }
  PeerVerdict verdict = verifyProcess(probe, rule, connector.pid, std::move(pidfd), startedBy);
  if (!verdict.allowed) return verdict;
  // Step 4: bytes that are already here may predate an execve of the allowed program.
  const std::optional<std::size_t> unread = probe.unreadBytes(socket);
  if (!unread || *unread != 0) return refuse("the peer sent before it was checked");
  return verdict;
}

PeerVerdict verifySender(ProcessProbe& probe, const PeerRule& rule, const PeerProcess& sender,
                         fnd::FileDescriptor senderPidfd, std::uint64_t receivedAt) {
  if (sender.pid <= 0) return refuse("the service's pid is unknown here (another pid namespace?)");
  if (!userAllowed(probe, rule, sender.uid, sender.gid)) {
    return refuse("user " + std::to_string(sender.uid) + " is not allowed");
  }
  std::optional<std::uint64_t> startedBy;
  if (!senderPidfd.valid()) {
    senderPidfd = probe.openPidfd(sender.pid);
    if (!senderPidfd.valid()) return refuse(std::string("pidfd_open: ") + std::strerror(errno));
    startedBy = receivedAt;
  }
  return verifyProcess(probe, rule, sender.pid, std::move(senderPidfd), startedBy);
}

}  // namespace xpc
