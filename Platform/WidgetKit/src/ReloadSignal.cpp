#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "Foundation/TemporaryDirectory.h"
#include "WidgetKit/WidgetCenter.h"

namespace wk {
namespace {

// One request per datagram: "wk1 timelines|controls [KIND]". Kinds are short reverse-domain names.
constexpr std::string_view kMagic = "wk1 ";
constexpr std::size_t kMaxKind = 256;
constexpr std::size_t kMaxDatagram = 512;

bool trusted(const std::string& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<std::string> runtimeRoot() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    struct stat st {};
    if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(xdg);
  }
  if (std::optional<fnd::URL> tmp = fnd::temporaryDirectory()) return tmp->path();
  return std::nullopt;
}

std::string encode(const ReloadRequest& r) {
  std::string text(kMagic);
  text += r.target == ReloadRequest::Target::timelines ? "timelines" : "controls";
  if (r.kind) text += " " + *r.kind;
  return text;
}

std::optional<ReloadRequest> decode(std::string_view text) {
  if (text.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  text.remove_prefix(kMagic.size());
  const std::size_t space = text.find(' ');
  const std::string_view target = text.substr(0, space);
  ReloadRequest r;
  if (target == "timelines") {
    r.target = ReloadRequest::Target::timelines;
  } else if (target == "controls") {
    r.target = ReloadRequest::Target::controls;
  } else {
    return std::nullopt;
  }
  if (space != std::string_view::npos) {
    const std::string_view kind = text.substr(space + 1);
    if (kind.empty() || kind.size() > kMaxKind) return std::nullopt;
    r.kind = std::string(kind);
  }
  return r;
}

bool fillAddress(sockaddr_un& addr, const std::string& path) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::size_t send(const ReloadRequest& request) {
  if (request.kind && (request.kind->empty() || request.kind->size() > kMaxKind)) return 0;
  const std::optional<std::string> dir = widgetRuntimeDirectory();
  if (!dir) return 0;
  DIR* d = opendir(dir->c_str());
  if (!d) return 0;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    closedir(d);
    return 0;
  }
  const std::string message = encode(request);
  std::size_t reached = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
    const std::string path = *dir + "/" + name;
    sockaddr_un addr;
    if (!fillAddress(addr, path)) continue;
    ssize_t n;
    do {
      n = sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(message.size())) {
      ++reached;
    } else if (n < 0 && errno == ECONNREFUSED) {
      unlink(path.c_str());  // its host is gone
    }
    // EAGAIN: that host has a full queue of requests already, and will reload anyway.
  }
  close(fd);
  closedir(d);
  return reached;
}

std::atomic<unsigned> receiverCount{0};

}  // namespace

std::optional<std::string> widgetRuntimeDirectory() {
  const std::optional<std::string> root = runtimeRoot();
  if (!root) return std::nullopt;
  const std::string dir = *root + "/widgetkit";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!trusted(dir)) return std::nullopt;
  return dir;
}

std::size_t WidgetCenter::reloadAllTimelines() { return send({ReloadRequest::Target::timelines, std::nullopt}); }
std::size_t WidgetCenter::reloadTimelines(std::string_view kind) {
  return send({ReloadRequest::Target::timelines, std::string(kind)});
}
std::size_t ControlCenter::reloadAllControls() { return send({ReloadRequest::Target::controls, std::nullopt}); }
std::size_t ControlCenter::reloadControls(std::string_view kind) {
  return send({ReloadRequest::Target::controls, std::string(kind)});
}

std::unique_ptr<ReloadReceiver> ReloadReceiver::open() {
  const std::optional<std::string> dir = widgetRuntimeDirectory();
  if (!dir) throw std::runtime_error("there is no private widget directory for this user");
  const std::string path = *dir + "/host-" + std::to_string(getpid()) + "-" + std::to_string(receiverCount++) + ".sock";
  sockaddr_un addr;
  if (!fillAddress(addr, path)) throw std::runtime_error("the widget socket path is too long: " + path);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
    const int e = errno;
    close(fd);
    throw std::system_error(e, std::generic_category(), "setsockopt SO_PASSCRED");
  }
  unlink(path.c_str());  // left by an earlier process of the same id
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int e = errno;
    close(fd);
    throw std::system_error(e, std::generic_category(), "bind " + path);
  }
  return std::unique_ptr<ReloadReceiver>(new ReloadReceiver(fd, path));
}

ReloadReceiver::~ReloadReceiver() {
  close(fd_);
  unlink(path_.c_str());
}

std::optional<ReloadRequest> ReloadReceiver::receive() {
  for (;;) {
    char buffer[kMaxDatagram + 1];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{buffer, sizeof(buffer)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // EAGAIN: nothing more pending
    }
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
      }
    }
    if (!cred || cred->uid != geteuid() || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
      ++refused_;
      continue;
    }
    if (std::optional<ReloadRequest> r = decode(std::string_view(buffer, static_cast<std::size_t>(n)))) return r;
    ++refused_;
  }
}

}  // namespace wk
