/*
 * Declares the `wexl intents` subcommands and runs the one that was given. addIntentCommands binds
 * their options to the caller's IntentCommandOptions, which must stay in place until parsing is
 * done and is then handed to runIntentCommand. That function fills a registry and branches on the
 * subcommand: list prints, perform answers a single request from stdin, queries and query go on to
 * runQueryCommand, and run is what remains. A command line that asks for something unknown or
 * malformed ends in the usage status, an intent or query that fails in the failure status. Results
 * go to out and messages to err.
 */
#include "App/IntentCommands.h"

#include <CLI/CLI.hpp>

#include <AppIntents/InApp.h>
#include <AppIntents/QueryRegistry.h>
#include <AppIntents/Registry.h>
#include <AppIntents/Runner.h>
#include <CommandLine/CommandLine.h>
#include <Foundation/Clock.h>
#include <Foundation/EnumNames.h>

#include <UI/Accessibility.h>
#include <UI/Render.h>
#include <UI/TextSystem.h>

#include "WexlIntents/IntentsPackage.h"

namespace wexl::app {

namespace {

// The text sizes by their names ("large", "accessibility3"); the option's check admits only these.
ui::DynamicTypeSize typeSizeNamed(const std::string& name) {
  return fnd::fromRawValue<ui::DynamicTypeSize>(name).value_or(ui::DynamicTypeSize::large);
}

// Taken from the enum's own name rows, so a size added there is admitted by --text-size with no
// change here. The value passed to enumNames does not matter; its type selects the rows.
std::vector<std::string> typeSizeNames() {
  std::vector<std::string> names;
  for (const auto& row : enumNames(ui::DynamicTypeSize{})) names.emplace_back(row.name);
  return names;
}

// The card as the runtime shows it under the sentence: offered the card width, at its ideal height.
int showSnippet(const ai::IntentResult& result, const IntentCommandOptions& options, std::ostream& out,
                std::ostream& err) {
  // By now the intent has run and its result has been printed, so this failure concerns the card
  // alone and undoes nothing.
  if (!result.snippet) {
    cmd::printError(err, "wexl intents run", "the intent returned no card to draw");
    return cmd::kFailure;
  }
  ui::EnvironmentValues env;
  env.colorScheme = options.appearance == "dark" ? ui::ColorScheme::dark : ui::ColorScheme::light;
  env.dynamicTypeSize = typeSizeNamed(options.textSize);
  env.now = fnd::Clock::system().now();
  // The same text system serves the layout and the drawing, so the text is drawn with what it was
  // measured with.
  ui::TextSystem text;
  ui::PlacedView root = ui::layout(result.snippet->view, {ai::Snippet::kWidth, std::nullopt}, env, text);
  // The dump and the PNG do not exclude each other; with both options, both come from this one
  // layout.
  if (options.snippetDump) {
    out << ui::layoutDump(root) << "accessibility: " << ui::accessibilityJSON(ui::accessibilityTree(root)) << "\n";
  }
  if (options.snippetPath) {
    ui::RenderOptions render;
    // The scale affects the PNG only: at 2, a span of 100 points covers 200 pixels, while the
    // layout and its dump stay in points.
    render.scale = options.scale;
    ui::render(root, text, render).writePNG(*options.snippetPath);
  }
  return cmd::kSuccess;
}

}  // namespace

// Several subcommands share fields: run and query both fill options.name, and json is bound five
// times. That works because exactly one of them is parsed.
CLI::App* addIntentCommands(CLI::App& app, IntentCommandOptions& options) {
  CLI::App* intents =
      app.add_subcommand("intents", "List and run the intents and entity queries that Shortcuts and Siri offer");
  intents->require_subcommand(1);
  CLI::App* list = intents->add_subcommand("list", "List the discoverable intents with their parameters");
  cmd::addJSONFlag(*list, options.json);
  list->add_flag("--all", options.all, "Also list the hidden intents that widgets and controls run");
  CLI::App* run = intents->add_subcommand("run", "Run one intent by its type name or title");
  run->add_option("NAME", options.name, "The intent's type name (SetModeIntent) or title (\"Set Wexl Mode\")")
      ->required();
  // The first positional goes to NAME and the rest collect here: `run NAME a=1 b=2` gives two
  // arguments. They are split at the equals sign only in runIntentCommand.
  run->add_option("PARAM=VALUE", options.arguments, "Parameter values; the intent asks for required ones left out");
  cmd::addJSONFlag(*run, options.json);
  run->add_option("--snippet", options.snippetPath, "Draw the returned card to this PNG file");
  run->add_flag("--snippet-dump", options.snippetDump, "Print the returned card's layout dump and accessibility tree");
  // capture_default_str takes the value the field holds at this moment for the help text, so the
  // options must have their defaults before this function is called.
  run->add_option("--appearance", options.appearance, "The card's appearance")
      ->check(CLI::IsMember({"light", "dark"}))
      ->capture_default_str();
  run->add_option("--text-size", options.textSize, "The card's text size")
      ->check(CLI::IsMember(typeSizeNames()))
      ->capture_default_str();
  run->add_option("--scale", options.scale, "Device pixels per point of the PNG")
      ->check(cmd::number(0.25, 8.0))
      ->capture_default_str();

  CLI::App* queries =
      intents->add_subcommand("queries", "List the entity queries, with what their find actions compare and sort");
  cmd::addJSONFlag(*queries, options.json);
  CLI::App* query = intents->add_subcommand(
      "query", "Run an entity query: its suggestions, or entities by identifier, by text, or found by properties");
  query->add_option("NAME", options.name, "The query (TailnetDeviceQuery) or its entity type (TailnetDeviceEntity)")
      ->required();
  CLI::Option* matching = query->add_option("--matching", options.matching, "Search by name, as a spoken name is");
  CLI::Option* ids = query->add_option("--id", options.identifiers, "Resolve stored identifiers (repeatable)");
  CLI::Option* where = query->add_option("--where", options.comparators,
                                         "Find: a comparator such as \"name contains mac\" or \"online = true\" "
                                         "(repeatable; all must hold unless --any)");
  CLI::Option* any = query->add_flag("--any", options.any, "Find: one comparator holding is enough");
  CLI::Option* sort =
      query->add_option("--sort", options.sorts, "Find: sort by KEY[:ascending|:descending] (repeatable)");
  CLI::Option* limit =
      query->add_option("--limit", options.limit, "Find: at most this many (clamped to the query's range)")
          ->check(cmd::wholeNumber());
  // There are three ways to select entities: by text, by identifier, or by find options. Mixing
  // two of them is refused while parsing, so the order of the tests in runQueryCommand never has
  // to pick a winner.
  for (CLI::Option* find : {where, any, sort, limit}) find->excludes(matching)->excludes(ids);
  matching->excludes(ids);
  cmd::addJSONFlag(*query, options.json);
  // Not for people: the App Intents runtime starts the app with this to perform one intent handed over
  // from another process (a widget, a control), the call on stdin and the outcome on stdout.
  intents
      ->add_subcommand("perform",
                       "Perform one intent call read from standard input in this process and write its outcome "
                       "(a result or an error, JSON) to standard output")
      ->group("");
  return intents;
}

namespace {

// `list` tells the two subcommands apart: true prints all queries, false runs the one named in the
// options.
int runQueryCommand(bool list, const IntentCommandOptions& options, std::ostream& out, std::ostream& err) {
  ai::QueryRegistry queries;
  WexlIntentsPackage::registerQueries(queries);
  if (list) {
    out << (options.json ? ai::describeJSON(queries.all()) + "\n" : ai::describe(queries.all()));
    return 0;
  }
  const std::optional<ai::QueryInfo> query = queries.find(options.name);
  if (!query) {
    err << "wexl intents query: no query is called \u201C" << options.name << "\u201D; see wexl intents queries\n";
    return cmd::kUsageError;
  }
  try {
    std::vector<ai::FoundEntity> found;
    // Any single find option is enough: `--limit 5` alone is a find without comparators, not a
    // request for suggestions.
    const bool finding = !options.comparators.empty() || options.any || !options.sorts.empty() || options.limit;
    if (options.matching) {
      // A query may come without a text search, so the callable is tested before it is called.
      // Throwing ParameterError turns the gap into a usage error in the handler below; the test of
      // find works the same way.
      if (!query->matching) throw ai::ParameterError(query->typeName + " has no text search.");
      found = query->matching(*options.matching);
    } else if (!options.identifiers.empty()) {
      found = query->forIdentifiers(options.identifiers);
    } else if (finding) {
      if (!query->find) throw ai::ParameterError(query->typeName + " cannot find by properties.");
      ai::FindRequest request{.comparators = options.comparators,
                              .mode = options.any ? ai::ComparatorMode::any : ai::ComparatorMode::all,
                              .sortedBy = {},
                              .limit = options.limit};
      // The order of the --sort options is kept, so the first one given comes first in the
      // request.
      for (const std::string& sort : options.sorts) request.sortedBy.push_back(ai::parseSortDescriptor(sort));
      found = query->find(request);
    } else {
      // Reached when neither a search, an identifier nor a find option was given.
      found = query->suggested();
    }
    // Only the JSON form gets a newline here; the text form is printed just as describe returns
    // it.
    out << (options.json ? ai::describeJSON(found) + "\n" : ai::describe(found));
    return cmd::kSuccess;
  } catch (const ai::ParameterError& e) {
    // A comparator, sort or search the query does not take: the command line asked for what is not there.
    cmd::printError(err, "wexl intents query", e.what());
    return cmd::kUsageError;
  } catch (const std::exception& e) {
    // What the query or the app said, as it said it.
    err << e.what() << '\n';
    return cmd::kFailure;
  }
}

}  // namespace

int runIntentCommand(const CLI::App& intents, const IntentCommandOptions& options, std::istream& in, std::ostream& out,
                     std::ostream& err) {
  ai::IntentRegistry registry;
  WexlIntentsPackage::registerIntents(registry);

  if (intents.got_subcommand("list")) {
    std::vector<ai::IntentInfo> shown;
    for (ai::IntentInfo& info : registry.all()) {
      // Hidden intents are kept only with --all. The entries are moved out, so the list must not
      // be read again after this loop.
      if (options.all || info.isDiscoverable) shown.push_back(std::move(info));
    }
    out << (options.json ? ai::describeJSON(shown) + "\n" : ai::describe(shown));
    return cmd::kSuccess;
  }

  if (intents.got_subcommand("perform")) {
    // One more byte than a request may have tells an oversize one, which is answered as such.
    std::string request(ai::kMaxInAppRequest + 1, '\0');
    // Reads until the buffer is full or the input ends. A short request sets the stream's fail
    // state, which is expected here; gcount holds the real length, and the resize cuts off the
    // unused zero bytes.
    in.read(request.data(), static_cast<std::streamsize>(request.size()));
    request.resize(static_cast<std::size_t>(in.gcount()));
    out << ai::answerInAppRequest(registry, request) << std::flush;
    // The status says whether the answer could be written, not whether the intent succeeded: an
    // intent's error is part of the JSON.
    return out ? cmd::kSuccess : cmd::kFailure;
  }

  if (intents.got_subcommand("queries") || intents.got_subcommand("query")) {
    return runQueryCommand(intents.got_subcommand("queries"), options, out, err);
  }

  // Only run gets this far, since one subcommand is required and the others have returned.
  const std::optional<ai::IntentInfo> info = registry.find(options.name);
  if (!info) {
    err << "wexl intents run: no intent is called \u201C" << options.name << "\u201D; see wexl intents list --all\n";
    return cmd::kUsageError;
  }
  std::vector<std::pair<std::string, std::string>> arguments;
  // All arguments are split before the intent starts, so a malformed one ends the command before
  // anything has been done.
  for (const std::string& argument : options.arguments) {
    // Only the first equals sign separates: "note=a=b" gives the name "note" and the value "a=b",
    // and "note=" gives an empty value. "=x" has no name and is refused.
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) {
      err << "wexl intents run: \u201C" << argument << "\u201D is not PARAM=VALUE\n";
      return cmd::kUsageError;
    }
    arguments.emplace_back(argument.substr(0, equals), argument.substr(equals + 1));
  }
  // Questions about missing values go to err and answers come from in, which leaves out to the
  // result alone.
  ai::StreamValueRequester requester(in, err);
  try {
    const ai::IntentResult result = ai::IntentRunner(&requester).run(*info, arguments);
    out << (options.json ? ai::describeJSON(*info, result) + "\n" : ai::describe(result));
    // Still inside the try, so an exception while drawing or writing the PNG is reported by the
    // handlers below.
    if (options.snippetPath || options.snippetDump) return showSnippet(result, options, out, err);
    return cmd::kSuccess;
  } catch (const ai::ParameterError& e) {
    // A parameter the intent does not have, a value that does not fit it, or a required one not given.
    cmd::printError(err, "wexl intents run", e.what());
    return cmd::kUsageError;
  } catch (const fnd::ErrorException& e) {
    // A platform error the app passed on: its message as it said it, then its domain and code.
    err << cmd::describe(e.error()) << '\n';
    return cmd::kFailure;
  } catch (const std::exception& e) {
    // What the intent or the app said, as it said it.
    err << e.what() << '\n';
    return cmd::kFailure;
  }
}

}  // namespace wexl::app
