// `wexl intents list` and `wexl intents run`: the framework's intents, listed and run in this process
// the way Shortcuts would, against the app's own control.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace wexl::app {

struct IntentCommandOptions {
  bool json = false;
  bool all = false;
  std::string name;
  std::vector<std::string> arguments;  // PARAM=VALUE
};

// Adds the `intents` command with its `list` and `run` subcommands to `app`.
CLI::App* addIntentCommands(CLI::App& app, IntentCommandOptions& options);

// Runs whichever of the two was chosen; gives the exit status. Failures of an intent print its message
// verbatim on `err`.
int runIntentCommand(const CLI::App& intents, const IntentCommandOptions& options, std::istream& in,
                     std::ostream& out, std::ostream& err);

}  // namespace wexl::app
