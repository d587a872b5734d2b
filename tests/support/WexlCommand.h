// The reference app's command line run inside the test's own process, with its output captured.
// Needs the app's library (the WexlAppTestSupport target).
#pragma once

#include <string>
#include <vector>

namespace wexl::testing {

struct CommandRun {
  int status;  // the exit status runCommand gave
  std::string out;
  std::string err;
};

// Runs `wexl` with `args` (without the program name) in this process, `input` on its standard input.
CommandRun runWexl(std::vector<const char*> args, const std::string& input = "");

}  // namespace wexl::testing
