#include "SocketActivation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace xpc::detail {

namespace {

constexpr int kFirstPassedDescriptor = 3;

template <class T>
std::optional<T> number(const char* text) {
  if (text == nullptr) return std::nullopt;
  T value{};
  const char* end = text + std::strlen(text);
  const auto [at, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || at != end || at == text) return std::nullopt;
  return value;
}

std::vector<std::string_view> namesOf(const char* text) {
  std::vector<std::string_view> names;
  if (text == nullptr) return names;
  std::string_view rest(text);
  for (;;) {
    const std::size_t colon = rest.find(':');
    names.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) return names;
    rest.remove_prefix(colon + 1);
  }
}

int option(int fd, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, name, &value, &size) != 0) return -1;
  return value;
}

bool boundTo(int fd, std::string_view path) {
  sockaddr_un address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
  if (size <= offsetof(sockaddr_un, sun_path)) return false;
  const std::string_view bound(address.sun_path, ::strnlen(address.sun_path, size - offsetof(sockaddr_un, sun_path)));
  return bound == path;
}

}  // namespace

std::optional<fnd::FileDescriptor> activatedSocket(std::string_view name, std::string_view path) {
  const std::optional<pid_t> pid = number<pid_t>(std::getenv("LISTEN_PID"));
  const std::optional<int> count = number<int>(std::getenv("LISTEN_FDS"));
  if (!pid || *pid != ::getpid() || !count || *count <= 0 || *count > 4096) return std::nullopt;
  const std::vector<std::string_view> names = namesOf(std::getenv("LISTEN_FDNAMES"));
  for (int i = 0; i < *count; ++i) {
    const int fd = kFirstPassedDescriptor + i;
    const bool named = static_cast<std::size_t>(i) < names.size() && names[static_cast<std::size_t>(i)] == name;
    if (option(fd, SO_DOMAIN) != AF_UNIX || option(fd, SO_TYPE) != SOCK_STREAM || option(fd, SO_ACCEPTCONN) != 1) {
      continue;
    }
    if (!named && !boundTo(fd, path)) continue;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fnd::FileDescriptor(fd);
  }
  return std::nullopt;
}

}  // namespace xpc::detail
