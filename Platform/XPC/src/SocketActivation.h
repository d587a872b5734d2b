// Sockets passed by the service manager (the sd_listen_fds(3) protocol): LISTEN_PID names the process
// they are for, LISTEN_FDS how many there are, from descriptor 3 on, and LISTEN_FDNAMES their names,
// separated by colons. The variables are left as they are, so that other listeners can find theirs;
// LISTEN_PID keeps children from taking them.
#pragma once

#include <optional>
#include <string_view>

#include <Foundation/FileDescriptor.h>

namespace xpc::detail {

// The passed listening Unix stream socket named `name` or bound to `path`, made close-on-exec and
// non-blocking; none when there is no such socket.
std::optional<fnd::FileDescriptor> activatedSocket(std::string_view name, std::string_view path);

}  // namespace xpc::detail
