#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "XPC/Connection.h"

namespace xpc {

namespace {

std::string runtimeDirectory() {
  if (const char* dir = std::getenv("XPC_SERVICE_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (::geteuid() == 0) return "/run";
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0') return dir;
  throw std::runtime_error("xpc: no runtime directory ($XDG_RUNTIME_DIR is not set)");
}

}  // namespace

std::string socketPath(std::string_view serviceName) {
  const std::string name(serviceName);
  if (name.empty() || name == "." || name == "..")
    throw std::invalid_argument("xpc: bad service name \"" + name + "\"");
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7f) {
      throw std::invalid_argument("xpc: bad service name \"" + name + "\"");
    }
  }
  std::string path = runtimeDirectory();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  path += "/" + name + ".xpc";
  // sun_path holds the path and its terminating NUL.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    throw std::invalid_argument("xpc: service name \"" + name + "\" makes a socket path that is too long");
  }
  return path;
}

}  // namespace xpc
