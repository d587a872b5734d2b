// The Linux answers to the peer check's questions: sockets and pidfds (through Foundation's socket seam),
// /proc and the user database.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include <Foundation/UnixSocket.h>

#include "XPC/PeerCheck.h"

namespace xpc {

namespace {

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{.device = st.st_dev, .inode = st.st_ino};
}

std::optional<std::string> readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  fnd::FileDescriptor owned(fd);
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 4096) return std::nullopt;
  }
  return text;
}

class LinuxProcessProbe final : public ProcessProbe {
 public:
  fnd::FileDescriptor peerPidfd(int socket) override { return fnd::peerPidfd(socket); }

  fnd::FileDescriptor openPidfd(pid_t pid) override { return fnd::openPidfd(pid); }

  bool exited(int pidfd) override {
    if (pidfd < 0) return true;
    pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
    int n;
    do {
      n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    // A pidfd turns readable when its process exits.
    return n != 0;
  }

  std::optional<FileIdentity> executableOf(pid_t pid) override {
    return identityOf("/proc/" + std::to_string(pid) + "/exe");
  }

  std::optional<std::uint64_t> startTimeOf(pid_t pid) override {
    const std::optional<std::string> stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // The command name (field 2) is in parentheses and may hold anything: count from the last ')'.
    std::size_t at = stat->rfind(')');
    if (at == std::string::npos) return std::nullopt;
    ++at;
    // Field 3 follows; field 22 is the 20th after the parenthesis.
    for (int field = 3; field < 22; ++field) {
      at = stat->find(' ', at + 1);
      if (at == std::string::npos) return std::nullopt;
    }
    std::uint64_t ticks = 0;
    bool any = false;
    for (std::size_t i = at + 1; i < stat->size() && (*stat)[i] >= '0' && (*stat)[i] <= '9'; ++i) {
      ticks = ticks * 10 + static_cast<std::uint64_t>((*stat)[i] - '0');
      any = true;
    }
    if (!any) return std::nullopt;
    return ticks;
  }

  std::uint64_t bootTicks() override {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // Rounded up: a process that started by now never looks later than now.
    return static_cast<std::uint64_t>(
        std::ceil((static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9) * hz));
  }

  std::optional<FileIdentity> fileIdentity(const std::string& path) override { return identityOf(path); }

  std::optional<std::size_t> unreadBytes(int socket) override {
    int n = 0;
    if (::ioctl(socket, FIONREAD, &n) != 0 || n < 0) return std::nullopt;
    return static_cast<std::size_t>(n);
  }

  std::optional<std::string> userName(uid_t uid) override {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 1 << 20) {
      buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) return std::nullopt;
    return std::string(entry.pw_name);
  }

  std::vector<gid_t> groupsOfUser(uid_t uid) override {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 1 << 20) {
      buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) return {};
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
      if (count <= static_cast<int>(groups.size()) || count > 65536) return {entry.pw_gid};
      groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
  }

  std::optional<gid_t> groupNamed(const std::string& name) override {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    while (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < 1 << 20) {
      buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) return std::nullopt;
    return entry.gr_gid;
  }
};

}  // namespace

ProcessProbe& ProcessProbe::real() {
  static LinuxProcessProbe probe;
  return probe;
}

}  // namespace xpc
