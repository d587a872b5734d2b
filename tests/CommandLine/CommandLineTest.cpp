// The command-line conventions on a small program of their own: which values the numeric validators
// take and how each refusal reads, the statuses `parse` gives, and how an error with a domain is told.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine/CommandLine.h"

namespace {

struct Parsed {
  std::optional<int> status;  // none: accepted
  std::string out;
  std::string err;
};

// `tool run` with `--rate` (0.5 to 8), `--count` (1 to 64) and `--wait` (above 0).
Parsed parse(std::vector<const char*> args) {
  CLI::App app{"A tool"};
  cmd::configure(app, "tool", "1.2.3");
  app.require_subcommand(1);
  CLI::App* run = app.add_subcommand("run", "Run it");
  double rate = 0, wait = 0;
  long long count = 0;
  int any = 0;
  run->add_option("--rate", rate)->check(cmd::number(0.5, 8));
  run->add_option("--count", count)->check(cmd::wholeNumber(1, 64));
  run->add_option("--wait", wait)->check(cmd::positiveNumber());
  run->add_option("--any", any)->check(cmd::wholeNumber());
  app.add_subcommand("stop", "Stop it");
  // For other programs only: it works, but usage messages do not offer it.
  app.add_subcommand("probe", "Answer a probe")->group("");
  args.insert(args.begin(), "tool");
  std::ostringstream out, err;
  const std::optional<int> status = cmd::parse(app, static_cast<int>(args.size()), args.data(), out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLineValidators, TakeWhatIsInRangeAndSayWhatIsWrongOtherwise) {
  struct Case {
    std::vector<const char*> args;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {{"run", "--rate", "0.5"}, ""},
      {{"run", "--rate", "8"}, ""},
      {{"run", "--rate", "2.25e0"}, ""},
      {{"run", "--rate", "0.49"}, "tool run: --rate: 0.49 is out of range; give a number from 0.5 to 8\n"},
      {{"run", "--rate", "8.0001"}, "--rate: 8.0001 is out of range"},
      {{"run", "--rate", "fast"}, "--rate: \u201Cfast\u201D is not a number; give a number from 0.5 to 8\n"},
      {{"run", "--rate", "inf"}, "\u201Cinf\u201D is not a number"},
      {{"run", "--rate", "nan"}, "\u201Cnan\u201D is not a number"},
      {{"run", "--rate", "1e400"}, "\u201C1e400\u201D is not a number"},
      {{"run", "--rate", "2x"}, "\u201C2x\u201D is not a number"},
      {{"run", "--rate", " 2"}, "\u201C 2\u201D is not a number"},
      {{"run", "--rate", ""}, "\u201C\u201D is not a number"},
      {{"run", "--count", "1"}, ""},
      {{"run", "--count", "64"}, ""},
      {{"run", "--count", "0"}, "--count: 0 is out of range; give a whole number from 1 to 64\n"},
      {{"run", "--count", "99999999999999999999"}, "99999999999999999999 is out of range"},
      {{"run", "--count", "2.5"}, "--count: \u201C2.5\u201D is not a whole number; give one from 1 to 64\n"},
      {{"run", "--count", "0x10"}, "\u201C0x10\u201D is not a whole number"},
      {{"run", "--any", "-2147483648"}, ""},
      {{"run", "--any", "2147483648"}, "--any: 2147483648 is out of range; give a whole number from -2147483648"},
      {{"run", "--any", "ten"}, "--any: \u201Cten\u201D is not a whole number"},
      {{"run", "--wait", "0.001"}, ""},
      {{"run", "--wait", "0"}, "--wait: 0 is out of range; give a number above 0\n"},
      {{"run", "--wait", "-1"}, "--wait: -1 is out of range; give a number above 0\n"},
      {{"run", "--wait", "-0"}, "--wait: -0 is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args[1]) + " \"" + c.args[2] + "\"");
    const Parsed parsed = parse(c.args);
    if (std::string(c.message).empty()) {
      EXPECT_EQ(parsed.status, std::nullopt) << parsed.err;
      EXPECT_EQ(parsed.err, "");
    } else {
      EXPECT_EQ(parsed.status, cmd::kUsageError);
      EXPECT_NE(parsed.err.find(c.message), std::string::npos) << parsed.err;
      EXPECT_EQ(parsed.out, "");
    }
  }
}

TEST(CommandLineParse, HelpAndVersionSucceedUsageErrorsGiveTwo) {
  const Parsed version = parse({"--version"});
  EXPECT_EQ(version.status, cmd::kSuccess);
  EXPECT_EQ(version.out, "tool 1.2.3\n");
  const Parsed help = parse({"run", "--help"});
  EXPECT_EQ(help.status, cmd::kSuccess);
  EXPECT_NE(help.out.find("--rate"), std::string::npos) << "the chosen command's help: " << help.out;
  const Parsed top = parse({"--help"});
  EXPECT_NE(top.out.find(cmd::exitStatusHelp()), std::string::npos) << top.out;

  struct Case {
    std::vector<const char*> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "tool: a command is required: run or stop\nRun \u2018tool --help\u2019 for more information.\n"},
      {{"walk"}, "tool: unknown command \u201Cwalk\u201D; the commands are run and stop\n"},
      {{"-x"}, "tool: unknown option \u201C-x\u201D\n"},
      {{"run", "--fast"}, "tool run: unknown option \u201C--fast\u201D\nRun \u2018tool run --help\u2019"},
      {{"run", "now"}, "tool run: unexpected argument \u201Cnow\u201D\n"},
      {{"run", "--rate"}, "tool run: --rate: the value is missing\n"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.args);
    SCOPED_TRACE(parsed.err);
    EXPECT_EQ(parsed.status, cmd::kUsageError);
    EXPECT_EQ(parsed.err.rfind(c.message, 0), 0u);
  }
  EXPECT_EQ(parse({"run", "--rate", "1"}).status, std::nullopt);
  EXPECT_EQ(parse({"probe"}).status, std::nullopt) << "a hidden command still runs";
}

TEST(CommandLineErrors, TheMessageComesFirstThenTheDomainAndCode) {
  struct Case {
    fnd::Error error;
    const char* expected;
  };
  const Case cases[] = {
      {fnd::cocoaError(fnd::CocoaErrorCode::fileReadNoSuchFile),
       "The file couldn\u2019t be opened because there is no such file. (NSCocoaErrorDomain 260)"},
      {fnd::Error{.domain = "NEVPNErrorDomain", .code = 3, .localizedDescription = "Unreachable."},
       "Unreachable. (NEVPNErrorDomain 3)"},
      {fnd::Error{.domain = "NSOSStatusErrorDomain", .code = -10810, .localizedDescription = "Not opened."},
       "Not opened. (NSOSStatusErrorDomain -10810)"},
      {fnd::Error{.domain = "NEVPNErrorDomain", .code = 1, .localizedDescription = ""}, "NEVPNErrorDomain 1"},
      {fnd::Error{.domain = "", .code = 0, .localizedDescription = "Just words."}, "Just words."},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd::describe(c.error), c.expected);
  std::ostringstream err;
  cmd::printError(err, "tool run", cases[1].error, "the tunnel did not start");
  cmd::printError(err, "tool", "plain");
  EXPECT_EQ(err.str(), "tool run: the tunnel did not start: Unreachable. (NEVPNErrorDomain 3)\ntool: plain\n");
}

}  // namespace
