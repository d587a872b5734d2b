/*
 * Puts the program name in front of the arguments, runs the app's command function on string
 * streams and returns its status and both outputs.
 */
#include "support/WexlCommand.h"

#include <sstream>

#include "App/Commands.h"

namespace wexl::testing {

CommandRun runWexl(std::vector<const char*> args, const std::string& input) {
  args.insert(args.begin(), "wexl");
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = app::runCommand(static_cast<int>(args.size()), args.data(), in, out, err);
  return CommandRun{status, out.str(), err.str()};
}

}  // namespace wexl::testing
