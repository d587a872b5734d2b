#include "App/IntentCommands.h"

#include <CLI/CLI.hpp>

#include <AppIntents/Registry.h>
#include <AppIntents/Runner.h>

#include "WexlIntents/IntentsPackage.h"

namespace wexl::app {

CLI::App* addIntentCommands(CLI::App& app, IntentCommandOptions& options) {
  CLI::App* intents = app.add_subcommand("intents", "List and run the intents that Shortcuts and Siri offer");
  intents->require_subcommand(1);
  CLI::App* list = intents->add_subcommand("list", "List the discoverable intents with their parameters");
  list->add_flag("--json", options.json, "Print one JSON object");
  list->add_flag("--all", options.all, "Also list the hidden intents that widgets and controls run");
  CLI::App* run = intents->add_subcommand("run", "Run one intent by its type name or title");
  run->add_option("NAME", options.name, "The intent's type name (SetModeIntent) or title (\"Set Wexl Mode\")")
      ->required();
  run->add_option("PARAM=VALUE", options.arguments, "Parameter values; the intent asks for required ones left out");
  run->add_flag("--json", options.json, "Print the result as one JSON object");
  return intents;
}

int runIntentCommand(const CLI::App& intents, const IntentCommandOptions& options, std::istream& in, std::ostream& out,
                     std::ostream& err) {
  ai::IntentRegistry registry;
  WexlIntentsPackage::registerIntents(registry);

  if (intents.got_subcommand("list")) {
    std::vector<ai::IntentInfo> shown;
    for (ai::IntentInfo& info : registry.all()) {
      if (options.all || info.isDiscoverable) shown.push_back(std::move(info));
    }
    out << (options.json ? ai::describeJSON(shown) + "\n" : ai::describe(shown));
    return 0;
  }

  const std::optional<ai::IntentInfo> info = registry.find(options.name);
  if (!info) {
    err << "wexl intents run: no intent is called \u201C" << options.name << "\u201D; see wexl intents list --all\n";
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> arguments;
  for (const std::string& argument : options.arguments) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) {
      err << "wexl intents run: \u201C" << argument << "\u201D is not PARAM=VALUE\n";
      return 2;
    }
    arguments.emplace_back(argument.substr(0, equals), argument.substr(equals + 1));
  }
  ai::StreamValueRequester requester(in, err);
  try {
    const ai::IntentResult result = ai::IntentRunner(&requester).run(*info, arguments);
    out << (options.json ? ai::describeJSON(*info, result) + "\n" : ai::describe(result));
    return 0;
  } catch (const std::exception& e) {
    // What the intent or the app said, as it said it.
    err << e.what() << '\n';
    return 1;
  }
}

}  // namespace wexl::app
