// Diagnostics of the XPC layer: one line on stderr per event, prefixed "xpc: ".
#pragma once

#include <exception>
#include <string>

namespace xpc::detail {

// Writes "xpc: <line>\n" in one write, so that lines of different threads do not mix.
void log(const std::string& line);

// Logs what a handler on a connection's or listener's queue threw: "a handler threw: <what>".
void handlerThrew(std::exception_ptr failure);

}  // namespace xpc::detail
