// `wexl intents list`, `run`, `queries` and `query`: the framework's intents and entity queries, listed
// and run in this process the way Shortcuts would, against the app's own control.
#pragma once

#include <iosfwd>
#include <optional>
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
  // `intents run`: the returned card drawn to a PNG and/or its dump, as the runtime shows it.
  std::optional<std::string> snippetPath;
  bool snippetDump = false;
  std::string appearance = "light";  // light | dark
  std::string textSize = "large";    // a dynamic type size: xSmall … xxxLarge, accessibility1 … 5
  double scale = 2;
  // `intents query`:
  std::optional<std::string> matching;
  std::vector<std::string> identifiers;
  std::vector<std::string> comparators;  // "name contains mac"
  bool any = false;
  std::vector<std::string> sorts;  // "online:descending"
  std::optional<int> limit;
};

// Adds the `intents` command with its subcommands to `app`.
CLI::App* addIntentCommands(CLI::App& app, IntentCommandOptions& options);

// Runs whichever subcommand was chosen; gives the exit status. Failures of an intent print its message
// verbatim on `err`.
int runIntentCommand(const CLI::App& intents, const IntentCommandOptions& options, std::istream& in, std::ostream& out,
                     std::ostream& err);

}  // namespace wexl::app
