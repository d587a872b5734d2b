#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include <Foundation/RuntimeDirectory.h>

#include "XPC/Connection.h"

namespace xpc {

namespace {

// The directory of this process's services: $XPC_SERVICE_DIR, else /run for root, else the user's runtime
// directory; none for a user without one.
std::optional<std::string> runtimeDirectory() {
  if (const char* dir = std::getenv("XPC_SERVICE_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (::geteuid() == 0) return "/run";
  return fnd::userRuntimeDirectory();
}

// `directory`/`name`.xpc, after the checks of the name and of the path's length.
std::string pathIn(std::string directory, std::string_view serviceName) {
  const std::string name(serviceName);
  if (name.empty() || name == "." || name == "..")
    throw std::invalid_argument("xpc: bad service name \"" + name + "\"");
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7f) {
      throw std::invalid_argument("xpc: bad service name \"" + name + "\"");
    }
  }
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  std::string path = directory + "/" + name + ".xpc";
  // sun_path holds the path and its terminating NUL.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    throw std::invalid_argument("xpc: service name \"" + name + "\" makes a socket path that is too long");
  }
  return path;
}

}  // namespace

std::string socketPath(std::string_view serviceName) {
  const std::optional<std::string> directory = runtimeDirectory();
  if (!directory) {
    pathIn("/run", serviceName);  // a bad name is refused as such first
    throw std::runtime_error(
        "xpc: no runtime directory ($XDG_RUNTIME_DIR is unset or names no private directory of this user)");
  }
  return pathIn(*directory, serviceName);
}

std::string clientSocketPath(std::string_view serviceName) {
  const char* chosen = std::getenv("XPC_SERVICE_DIR");
  if ((chosen != nullptr && *chosen != '\0') || ::geteuid() == 0) return socketPath(serviceName);
  // A user's own services live in its runtime directory, system services (run by root) in /run: the
  // user's own socket when there is one, else the system's.
  const std::string system = pathIn("/run", serviceName);
  const std::optional<std::string> directory = runtimeDirectory();
  if (!directory) return system;
  const std::string own = pathIn(*directory, serviceName);
  struct stat info {};
  if (::lstat(own.c_str(), &info) != 0 && ::lstat(system.c_str(), &info) == 0) return system;
  return own;
}

}  // namespace xpc
