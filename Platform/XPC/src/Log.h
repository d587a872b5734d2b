// Diagnostics of the XPC layer: one line on stderr per event, prefixed "xpc: ".
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace xpc::detail {

// Writes "xpc: <line>\n" in one write, so that lines of different threads do not mix.
void log(const std::string& line);

// The failure of a system call, with the call's name, from errno.
inline std::system_error systemError(const char* call) {
  return std::system_error(errno, std::system_category(), call);
}

}  // namespace xpc::detail
