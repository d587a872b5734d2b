// The `wexl` command line: the reference app's commands, runnable in-process for tests.
#pragma once

#include <iosfwd>

namespace wexl::app {

// Runs one command line; gives the exit status. Output goes to `out`, errors to `err`; nothing throws.
int runCommand(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace wexl::app
