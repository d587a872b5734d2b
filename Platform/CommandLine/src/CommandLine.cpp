#include "CommandLine/CommandLine.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <system_error>
#include <vector>

namespace cmd {

namespace {

// The command the parse reached: the program, or the last subcommand chosen.
const CLI::App& deepest(const CLI::App& app) {
  const CLI::App* command = &app;
  while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
  return *command;
}

std::string inQuotes(std::string_view word) {
  return "\u201C" + std::string(word) + "\u201D";
}

// "a, b and c"
std::string joined(const std::vector<std::string>& names, const char* last) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? last : ", ";
    text += names[i];
  }
  return text;
}

// The commands offered to people: a hidden one (no help group, for other programs) is not named.
std::vector<std::string> commandNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_group().empty()) continue;
    names.push_back(sub->get_name());
  }
  return names;
}

// What was wrong with the command line, in words that name the word at fault.
std::string usageMessage(const CLI::ParseError& error, const CLI::App& command) {
  const std::vector<std::string> left = command.remaining();
  const bool wantsCommand = command.get_require_subcommand_min() > 0 && command.get_subcommands().empty();
  if (wantsCommand || dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    if (!left.empty()) {
      const std::string& word = left.front();
      if (word.size() > 1 && word.front() == '-') return "unknown option " + inQuotes(word);
      if (wantsCommand)
        return "unknown command " + inQuotes(word) + "; the commands are " + joined(commandNames(command), " and ");
      return "unexpected argument " + inQuotes(word);
    }
    if (wantsCommand) return "a command is required: " + joined(commandNames(command), " or ");
  }
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && what.ends_with(" missing")) {
    // "--seconds: 1 required FLOAT missing"
    return what.substr(0, what.find(':')) + ": the value is missing";
  }
  return what;
}

std::string shortest(double value) {
  char buffer[64];
  const auto [end, problem] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return problem == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// The number `text` stands for, whole: nothing trailing, finite.
std::optional<double> parseNumber(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, problem] = std::from_chars(text.data(), end, value);
  if (text.empty() || problem != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string exitStatusHelp() {
  return "Exit status:\n"
         "  0  the command did what it was asked\n"
         "  1  the operation failed (the reason is printed on standard error)\n"
         "  2  a usage error: an unknown command or option, a missing or malformed value";
}

void configure(CLI::App& app, const std::string& name, const std::string& version) {
  app.name(name);
  app.set_version_flag("--version", name + " " + version, "Print the version and exit");
  app.footer(exitStatusHelp());
}

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      // --help or --version: CLI11 prints what was asked for.
      app.exit(error, out, err);
      return kSuccess;
    }
    const CLI::App& command = deepest(app);
    const std::string path = commandPath(app);
    err << path << ": " << usageMessage(error, command) << '\n'
        << "Run \u2018" << path << " --help\u2019 for more information.\n";
    return kUsageError;
  }
}

std::string commandPath(const CLI::App& app) {
  std::string path = app.get_name();
  const CLI::App* command = &app;
  while (!command->get_subcommands().empty()) {
    command = command->get_subcommands().front();
    path += " " + command->get_name();
  }
  return path;
}

CLI::Option* addJSONFlag(CLI::App& command, bool& json) {
  return command.add_flag("--json", json, "Print one JSON object, for programs, instead of text for people");
}

CLI::Validator oneOf(std::vector<std::string> names) {
  std::string all;
  for (const std::string& n : names) all += std::string(all.empty() ? "" : "|") + n;
  return CLI::Validator(
      [names](std::string& value) -> std::string {
        for (const std::string& n : names) {
          if (value == n) return {};
        }
        std::string list;
        for (const std::string& n : names) list += std::string(list.empty() ? "" : ", ") + n;
        return inQuotes(value) + " is not one of " + list;
      },
      all);
}

CLI::Validator number(double min, double max) {
  const std::string range = "from " + shortest(min) + " to " + shortest(max);
  return CLI::Validator(
      [min, max, range](const std::string& text) -> std::string {
        const std::optional<double> value = parseNumber(text);
        if (!value) return inQuotes(text) + " is not a number; give a number " + range;
        if (*value < min || *value > max) return text + " is out of range; give a number " + range;
        return {};
      },
      range);
}

CLI::Validator wholeNumber(long long min, long long max) {
  const std::string range = "from " + std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [min, max, range](const std::string& text) -> std::string {
        long long value = 0;
        const char* end = text.data() + text.size();
        const auto [stop, problem] = std::from_chars(text.data(), end, value);
        if (text.empty() || stop != end || (problem != std::errc() && problem != std::errc::result_out_of_range)) {
          return inQuotes(text) + " is not a whole number; give one " + range;
        }
        if (problem == std::errc::result_out_of_range || value < min || value > max) {
          return text + " is out of range; give a whole number " + range;
        }
        return {};
      },
      range);
}

CLI::Validator wholeNumber() {
  CLI::Validator any = wholeNumber(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  any.description("whole number");
  return any;
}

CLI::Validator positiveNumber() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        const std::optional<double> value = parseNumber(text);
        if (!value) return inQuotes(text) + " is not a number; give a number above 0";
        if (*value <= 0) return text + " is out of range; give a number above 0";
        return {};
      },
      "above 0");
}

std::string describe(const fnd::Error& error) {
  if (error.domain.empty()) return error.localizedDescription;
  const std::string where = error.domain + " " + std::to_string(error.code);
  return error.localizedDescription.empty() ? where : error.localizedDescription + " (" + where + ")";
}

void printError(std::ostream& err, std::string_view who, std::string_view message) {
  err << who << ": " << message << '\n';
}

void printError(std::ostream& err, std::string_view who, const fnd::Error& error, std::string_view context) {
  err << who << ": ";
  if (!context.empty()) err << context << ": ";
  err << describe(error) << '\n';
}

}  // namespace cmd
