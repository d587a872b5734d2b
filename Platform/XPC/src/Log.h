// Diagnostics of the XPC layer: one line on stderr per event, prefixed "xpc: ".
#pragma once

#include <string>

namespace xpc::detail {

// Writes "xpc: <line>\n" in one write, so that lines of different threads do not mix.
void log(const std::string& line);

}  // namespace xpc::detail
