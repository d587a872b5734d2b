// What every installed program answers about itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ServiceEnvironment.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

// The expected lines are built by joining adjacent string literals, so WEXL_VERSION has to be a
// macro that expands to a literal and not a variable. Each program macro is the first word of the
// command that is run.
TEST(Programs, EachSaysItsNameAndTheProjectVersion) {
  struct Row {
    const char* program;
    std::string expected;
  };
  for (const Row& row : std::vector<Row>{{WEXL_PROGRAM, "wexl " WEXL_VERSION "\n"},
                                         {WEXL_SHARE_PROGRAM, "wexl-share " WEXL_VERSION "\n"},
                                         {WEXL_TUNNEL_PROGRAM, "wexl-tunnel " WEXL_VERSION "\n"}}) {
    const testing::ProgramResult run = testing::runProgram({row.program, "--version"});
    EXPECT_EQ(run.exitStatus, 0) << row.program << ": " << run.err;
    // The whole output is compared, not a prefix, so an extra line or a missing final line feed
    // fails. A program that prints a warning along with its version fails on the next check.
    EXPECT_EQ(run.out, row.expected) << row.program;
    EXPECT_EQ(run.err, "") << row.program;
  }
}

// The share target is offered where file managers put "Send to", never as a way to open anything: its
// desktop entry claimed text/plain, folders, any file and lists of links, so on a desktop with no other
// handler opening a text file sent it. It claims no type and no URL scheme, and stays out of menus.
TEST(Programs, TheShareTargetOpensNothing) {
  const std::string entry = testing::readFile(WEXL_SHARE_DESKTOP);
  EXPECT_EQ(entry.find("MimeType="), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=wexl-share -- %U\n"), std::string::npos) << entry;
}

// Usage errors came back as the command-line library's raw codes (104 to 114) with messages that did not
// name the word at fault ("A subcommand is required" for `wexl frobnicate`, a 309-digit bound for
// `--seconds -1`). Each is exit status 2, nothing on standard output, and one line naming the command,
// the word and what is wrong with it.
TEST(Programs, UsageErrorsExitTwoAndNameTheWordAtFault) {
  // argv holds the program's path first and then its words. The message is searched for inside the
  // error output: a row that ends in a line feed also pins the end of the line, while a shorter
  // one leaves the rest of the wording free.
  struct Row {
    std::vector<std::string> argv;
    std::string message;  // in the error output
  };
  const std::string wexl = WEXL_PROGRAM, share = WEXL_SHARE_PROGRAM, tunnel = WEXL_TUNNEL_PROGRAM;
  const Row rows[] = {
      {{wexl, "frobnicate"},
       "wexl: unknown command \u201Cfrobnicate\u201D; the commands are status, glance, write-status, publish-glance, "
       "link, serve, intents, open and tunnel\n"},
      {{wexl}, "wexl: a command is required: status, glance, "},
      {{wexl, "--frob"}, "wexl: unknown option \u201C--frob\u201D\n"},
      {{wexl, "status", "--bogus"}, "wexl status: unknown option \u201C--bogus\u201D\n"},
      {{wexl, "glance", "extra"},
       "wexl glance: unexpected argument \u201C"
       "extra\u201D\n"},
      {{wexl, "glance", "--now", "soon"},
       "wexl glance: --now: not a moment in seconds since 2001-01-01T00:00:00Z: soon\n"},
      {{wexl, "status", "--now", "1e12"}, "wexl status: --now: not a moment in seconds"},
      {{wexl, "serve", "--interval", "abc"},
       "wexl serve: --interval: \u201C"
       "abc\u201D is not a number; give a number from 0.1 to 60\n"},
      {{wexl, "serve", "--interval", "0.01"},
       "wexl serve: --interval: 0.01 is out of range; give a number from 0.1 to 60\n"},
      {{wexl, "serve", "--interval", "nan"}, "--interval: \u201Cnan\u201D is not a number"},
      {{wexl, "tunnel", "frob"},
       "wexl tunnel: unknown command \u201C"
       "frob\u201D; the commands are up, apply and status\n"},
      {{wexl, "tunnel"}, "wexl tunnel: a command is required: up, apply or status\n"},
      {{wexl, "tunnel", "up", "--seconds", "-1"},
       "wexl tunnel up: --seconds: -1 is out of range; give a number above 0\n"},
      {{wexl, "tunnel", "up", "--seconds", "0"}, "--seconds: 0 is out of range; give a number above 0\n"},
      {{wexl, "tunnel", "up", "--seconds", "1e999"}, "--seconds: \u201C1e999\u201D is not a number"},
      {{wexl, "tunnel", "up", "--seconds"}, "wexl tunnel up: --seconds: the value is missing\n"},
      {{wexl, "tunnel", "up", "--mtu", "1e3"},
       "wexl tunnel up: --mtu: \u201C1e3\u201D is not a whole number; give one from 576 to 65535\n"},
      {{wexl, "tunnel", "apply", "--mtu", "70000"},
       "--mtu: 70000 is out of range; give a whole number from 576 to 65535\n"},
      {{wexl, "tunnel", "apply", "--address", "10.77.0"},
       "wexl tunnel apply: \u201C10.77.0\u201D is not an IPv4 or IPv6 address\n"},
      {{wexl, "link", "frob"},
       "wexl link: unknown command \u201C"
       "frob\u201D; the commands are parse and proxies\n"},
      {{wexl, "link", "parse"}, "wexl link parse: URL is required\n"},
      {{wexl, "intents", "frob"},
       "wexl intents: unknown command \u201C"
       "frob\u201D; the commands are list, run, queries and query\n"},
      {{wexl, "intents", "run", "NoSuchIntent"}, "no intent is called \u201CNoSuchIntent\u201D"},
      {{wexl, "intents", "run", "SetModeIntent", "global"}, "\u201Cglobal\u201D is not PARAM=VALUE"},
      {{wexl, "intents", "query", "TailnetDeviceQuery", "--limit", "many"},
       "--limit: \u201Cmany\u201D is not a whole number"},
      {{wexl, "intents", "query", "TailnetDeviceQuery", "--sort", "name:sideways"}, "is no sort order"},
      {{wexl, "open", "https://example.com/"}, "wexl open: \u201Chttps://example.com/\u201D is not a wexl:// link\n"},
      {{wexl, "open", "wexl://send?folder=..%2Fetc"}, "wexl open: \u201C../etc\u201D does not name a share folder\n"},
      {{share, "--frob"}, "wexl-share: unknown option \u201C--frob\u201D\n"},
      {{share, "--text"}, "wexl-share: --text: the value is missing\n"},
      {{share, "https://exa mple.com"}, "wexl-share: \u201Chttps://exa mple.com\u201D is neither a file nor a URL\n"},
      {{tunnel, "--frob"}, "wexl-tunnel: unknown option \u201C--frob\u201D\n"},
      {{tunnel, "extra"},
       "wexl-tunnel: unexpected argument \u201C"
       "extra\u201D\n"},
  };
  // Both objects outlive the loop, so the runs share one container and one set of service
  // settings. A row has to fail while its words are being checked: a command that got as far as
  // its work and failed there would exit 1, as the failures further down do, and not 2.
  testing::AppGroupRoot root;
  const testing::ServiceEnvironment services;  // nothing is listening: nothing may be reached for
  for (const Row& row : rows) {
    // The arguments are joined with blanks into the command line shown when a row fails. The
    // separator is empty while the line is still empty, so it does not begin with a blank.
    std::string line;
    for (const std::string& arg : row.argv) line += (line.empty() ? "" : " ") + arg;
    SCOPED_TRACE(line);
    const testing::ProgramResult run = testing::runProgram(row.argv);
    // The status, the silent standard output and the message are checked apart, so that a failing
    // row shows which part of the rule it broke. Scripts that read standard output get nothing to
    // misread after a usage error.
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Run with --help"), std::string::npos) << "the library's own words: " << run.err;
    // The limit is in bytes, so a curly quotation mark counts as three. It leaves ample room for
    // the longest message here, the list of all the commands, but a numeric bound written out to
    // hundreds of digits soon uses it up.
    EXPECT_LT(run.err.size(), 400u) << "one short message, no raw bounds: " << run.err;
  }
}

// The exit statuses are part of every program's --help, and `wexl --help` (and each group's) lists
// every command, for the manual pages written from them.
TEST(Programs, HelpDocumentsExitStatusesAndEveryCommand) {
  const std::vector<std::string> exitLines = {"Exit status:", "0  the command did what it was asked",
                                              "1  the operation failed", "2  a usage error"};
  struct Row {
    std::vector<std::string> argv;
    std::vector<std::string> commands;
  };
  // The share and tunnel programs have no commands of their own, so their lists are empty and
  // their rows check just the exit lines. A command added to a group has to be added to its row by
  // hand, since a command the rows do not name is not noticed.
  const Row rows[] = {
      {{WEXL_PROGRAM, "--help"},
       {"status", "glance", "write-status", "publish-glance", "link", "serve", "intents", "open", "tunnel"}},
      {{WEXL_PROGRAM, "tunnel", "--help"}, {"up", "apply", "status"}},
      {{WEXL_PROGRAM, "intents", "--help"}, {"list", "run", "queries", "query"}},
      {{WEXL_PROGRAM, "link", "--help"}, {"parse", "proxies"}},
      {{WEXL_SHARE_PROGRAM, "--help"}, {}},
      {{WEXL_TUNNEL_PROGRAM, "--help"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argv.front() + " " + row.argv.back());
    const testing::ProgramResult run = testing::runProgram(row.argv);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Two words mean a program's own help, its path and --help. The help of a group has three, as
    // in `wexl tunnel --help`, and is not asked for the exit statuses.
    if (row.argv.size() == 2) {
      for (const std::string& line : exitLines) EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    for (const std::string& command : row.commands) {
      // A command counts when it starts a line after two blanks and is followed by a blank, which
      // is how the help lists it. Without this, the line of write-status would also pass for
      // status, and a word in the prose could pass for a command.
      EXPECT_NE(run.out.find("\n  " + command + " "), std::string::npos) << command << " in\n" << run.out;
    }
  }
  // Every command that prints something takes --json.
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{{"status"},
                                                                                       {"glance"},
                                                                                       {"link", "parse"},
                                                                                       {"tunnel", "status"},
                                                                                       {"intents", "list"},
                                                                                       {"intents", "run"},
                                                                                       {"intents", "queries"},
                                                                                       {"intents", "query"}}) {
    // The command's words go between the path and --help, so {"link", "parse"} is run as `wexl
    // link parse --help`. The words must come first, or the help asked for would be that of `wexl`
    // itself.
    std::vector<std::string> argv{WEXL_PROGRAM};
    argv.insert(argv.end(), command.begin(), command.end());
    argv.push_back("--help");
    const testing::ProgramResult run = testing::runProgram(argv);
    EXPECT_NE(run.out.find("--json"), std::string::npos) << command.back() << ": " << run.out;
  }
}

// Failures exit 1, with the message first and any platform error's domain and code after it. `wexl
// tunnel status` said "status: invalid" and exited 0 when the extension could not be reached.
TEST(Programs, FailuresExitOneWithTheMessageBeforeTheDomainAndCode) {
  testing::AppGroupRoot root;
  const testing::ServiceEnvironment services;  // no extension runs here
  // `what` labels the row when it fails, and `input` is what the program reads on standard input.
  // `out` is compared as a prefix, `message` is searched for anywhere in the error output.
  struct Row {
    const char* what;
    std::vector<std::string> argv;
    std::string input;
    std::string out;      // the start of standard output
    std::string message;  // in the error output
  };
  // The first two rows are the same failure, once for people and once as JSON. The JSON is cut off
  // before the value of localizedDescription, so that the wording of the description stays free
  // while the domain and the code are fixed.
  const Row rows[] = {
      {"the tunnel extension cannot be reached",
       {WEXL_PROGRAM, "tunnel", "status"},
       "",
       "status: invalid\n",
       "wexl tunnel status: The tunnel extension could not be reached: "},
      {"the same, for programs",
       {WEXL_PROGRAM, "tunnel", "status", "--json"},
       "",
       R"({"status":"invalid","lastDisconnectError":{"domain":"NEVPNErrorDomain","code":3,"localizedDescription":)",
       " (NEVPNErrorDomain 3)\n"},
      {"a record that is not one",
       {WEXL_PROGRAM, "write-status"},
       "{",
       "",
       "wexl write-status: the input is not a status record"},
      {"a share of nothing there",
       {WEXL_SHARE_PROGRAM, root.root() + "/missing.txt"},
       "",
       "",
       "wexl-share: nothing was shared: The file couldn\u2019t be opened because there is no such file. "
       "(NSCocoaErrorDomain 260)\n"},
      {"a share folder with nothing in it",
       {WEXL_PROGRAM, "open", "wexl://send?folder=0A1B2C3D-0000-4000-8000-000000000003"},
       "",
       "",
       "wexl open: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const testing::ProgramResult run = testing::runProgram(row.argv, row.input);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    // Cutting the output to the length of the expected text makes this a prefix check. If the
    // program printed less than that, substr returns what there is and the comparison fails. An
    // empty `out` accepts any output.
    EXPECT_EQ(run.out.substr(0, row.out.size()), row.out) << run.out;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
  }
  const testing::ProgramResult status = testing::runProgram({WEXL_PROGRAM, "tunnel", "status"});
  // The table's search would accept the domain and code anywhere in the text. This takes the last
  // 22 characters, the length of the suffix with its line feed, and so proves that they come at
  // the very end.
  EXPECT_EQ(status.err.substr(status.err.size() - std::string(" (NEVPNErrorDomain 3)\n").size()),
            " (NEVPNErrorDomain 3)\n")
      << "the domain and code come after the message: " << status.err;

  // The setting lasts until the end of the test, so it comes after the runs above; placed earlier,
  // it would change what they find and with it their messages.
  testing::ScopedEnv noGroup("APP_GROUP_CONTAINERS", "");
  const testing::ProgramResult noContainer = testing::runProgram({WEXL_PROGRAM, "status"});
  // A missing container is a failure of the operation and not of the words typed, hence status 1
  // and not 2.
  EXPECT_EQ(noContainer.exitStatus, 1);
  EXPECT_EQ(noContainer.out, "");
  EXPECT_NE(noContainer.err.find("wexl status: the app group container is not available"), std::string::npos)
      << noContainer.err;
}

}  // namespace
}  // namespace wexl
