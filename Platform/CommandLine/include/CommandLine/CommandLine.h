// What every program's command line does alike, on top of CLI11.
//
// Exit statuses: 0 when the command did what it was asked, 1 when the operation failed, 2 when the
// command line itself was wrong (an unknown command or option, a value missing or malformed). `parse`
// turns every CLI11 parse error into status 2 with one line on the error stream that names the command,
// the word at fault and what was wrong with it ("wexl tunnel: unknown command “frob”; the commands are
// up, apply and status"), followed by where to find help; `--help` and `--version` print on the output
// stream and give 0.
//
// Errors: one line on the error stream, "<program and command>: <what happened>", the human message
// first; an error that carries a platform domain adds its domain and code after it, in parentheses
// ("The file couldn’t be opened because there is no such file. (NSCocoaErrorDomain 260)").
//
// Output: text for people by default; `--json` (the same flag on every command that has output) prints
// one JSON object for programs instead.
//
// Thread safety: plain functions; a CLI::App is used by one thread at a time.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Error.h"

namespace CLI {
class App;
class Option;
class Validator;
}  // namespace CLI

namespace cmd {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsageError = 2;

// The paragraph every program's `--help` ends with, saying what its exit statuses mean.
std::string exitStatusHelp();

// Gives `app` the conventions: its name, `--version` printing "<name> <version>", and the exit
// statuses at the end of its `--help`.
void configure(CLI::App& app, const std::string& name, const std::string& version);

// Parses `argv` with `app`. None when the command line was accepted and the command is to run;
// otherwise the status to exit with at once: 0 after `--help` or `--version` printed on `out`, 2 after
// a usage error printed on `err`.
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The names of the commands chosen on the command line, from the program down: "wexl tunnel status".
std::string commandPath(const CLI::App& app);

// Adds `--json` to `command`: set, the command prints one JSON object instead of text for people.
CLI::Option* addJSONFlag(CLI::App& command, bool& json);

// Validators of numeric values, each saying what it wants when a value is not a number or out of range:
// a finite number from `min` to `max`; a whole number from `min` to `max`; any whole number an `int`
// holds (for values the command clamps itself); a finite number above 0.
CLI::Validator number(double min, double max);
CLI::Validator wholeNumber(long long min, long long max);
CLI::Validator wholeNumber();
CLI::Validator positiveNumber();
// A validator of one word of `names`, which the help shows as "a|b|c" and an error names all of.
CLI::Validator oneOf(std::vector<std::string> names);

// "message (domain code)"; the message alone when the error has no domain.
std::string describe(const fnd::Error& error);

// Prints "<who>: <message>" and a line feed on `err`.
void printError(std::ostream& err, std::string_view who, std::string_view message);
// Prints "<who>: <describe(error)>", after `context` and ": " when `context` is not empty.
void printError(std::ostream& err, std::string_view who, const fnd::Error& error, std::string_view context = {});

}  // namespace cmd
