// Peer requirements, the policy file, socket paths, and the peer check's reasoning played out against
// a scripted process table (pid reuse, exits and early bytes, which a real test cannot time).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "XPC/Connection.h"
#include "XPC/PeerCheck.h"
#include "XPC/PeerPolicy.h"
#include "XPCTestSupport.h"

namespace {

using namespace xpc;
using wexl::testing::ScopedEnv;
using wexl::testing::TemporaryDirectory;

// Parsing keeps two things from this text: the identifier co.vek.wexl and the team Q4T7M1XRBD from
// subject.OU. The anchor clause is accepted but leaves nothing in the result.
constexpr char kAppRequirement[] =
    "anchor apple generic and certificate leaf[subject.OU] = \"Q4T7M1XRBD\" and identifier \"co.vek.wexl\"";

// The clauses may come in any order, and quotes, the equals sign after identifier, spaces around
// the brackets and enclosing parentheses do not change the result. A backslash keeps a quote
// inside a quoted value, so we\"ird gives we"ird.
TEST(XPCPolicy, RequirementsGiveTheirIdentifierAndTeam) {
  struct Case {
    std::string text;
    PeerRequirement expected;
  };
  const std::vector<Case> cases = {
      {kAppRequirement, {"co.vek.wexl", "Q4T7M1XRBD"}},
      {"identifier \"co.vek.wexl\"", {"co.vek.wexl", std::nullopt}},
      {"identifier co.vek.wexl", {"co.vek.wexl", std::nullopt}},
      {"identifier = \"a.b\" and anchor apple", {"a.b", std::nullopt}},
      {"identifier \"we\\\"ird\"", {"we\"ird", std::nullopt}},
      {"certificate leaf [ subject.OU ] = TEAM and identifier \"x\"", {"x", "TEAM"}},
      {"(identifier \"x\")", {"x", std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeerRequirement::parse(c.text), c.expected) << c.text;
  }
}

// A requirement is reduced to one identifier and at most one team, so whatever does not fit that
// form must throw rather than be read loosely. Taking only the first half of "a or b", or dropping
// a "not", would give a different requirement from the one written. A missing identifier is
// refused too, as it is what rules are looked up by.
TEST(XPCPolicy, RequirementsWeCannotReadAreRefused) {
  const std::vector<std::string> refused = {
      "",
      "anchor apple generic",
      "identifier",
      "identifier \"\"",
      "identifier =",
      "identifier \"a\" and identifier \"b\"",
      "identifier \"a\" or identifier \"b\"",
      "! identifier \"a\"",
      "not identifier \"a\"",
      "identifier \"unterminated",
      "certificate leaf[subject.OU] = \"A\" and certificate leaf[subject.OU] = \"B\" and identifier \"x\"",
  };
  for (const std::string& text : refused) {
    EXPECT_THROW(PeerRequirement::parse(text), std::invalid_argument) << text;
  }
}

TEST(XPCPolicy, PolicyTextGivesRules) {
  // Covers the leniencies of the format: comments on their own line or after a rule, blank lines,
  // a leading tab, and a carriage return at the end. "user" and "users" mean the same, and
  // repeated lists add up, so "user alice,1000 user bob" gives three names. Modes are octal with
  // or without the leading zero: "600" becomes 0600.
  const PeerPolicy policy = PeerPolicy::parse(
      "# peers of the tunnel\n"
      "\n"
      "identifier co.vek.wexl team Q4T7M1XRBD executable /usr/bin/wexl users root group wexl   # the app\n"
      "identifier co.vek.tool executable /opt/tool user alice,1000 user bob groups staff,adm\n"
      "service Q4T7M1XRBD.group.co.vek.wexl.shared.tunnel mode 0660 group wexl\n"
      "\tservice other mode 600\r\n");
  const std::vector<PeerRule> rules = {
      {"co.vek.wexl", "Q4T7M1XRBD", "/usr/bin/wexl", {"root"}, {"wexl"}},
      {"co.vek.tool", std::nullopt, "/opt/tool", {"alice", "1000", "bob"}, {"staff", "adm"}},
  };
  // Vectors are compared, so the rules must also come out in the order of the text.
  EXPECT_EQ(policy.rules, rules);
  const std::vector<ServiceRule> services = {
      {"Q4T7M1XRBD.group.co.vek.wexl.shared.tunnel", 0660, "wexl"},
      {"other", 0600, std::nullopt},
  };
  EXPECT_EQ(policy.services, services);
  EXPECT_EQ(policy.serviceRule("other").mode, 0600u);
  // A service without a rule still gets an answer, with mode 0666 and no group. This is the
  // default the listener's socket ends up with.
  EXPECT_EQ(policy.serviceRule("unnamed"), (ServiceRule{"unnamed", 0666, std::nullopt}));

  // The built-in policy is what the app's requirement asks for.
  const PeerPolicy builtIn = PeerPolicy::builtIn();
  // Parses the app's requirement and looks it up in the built-in rules, so a change to the
  // identifier or team on one side alone fails here.
  const PeerRule* app = builtIn.ruleFor(PeerRequirement::parse(kAppRequirement));
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->identifier, "co.vek.wexl");
  EXPECT_EQ(app->team, std::optional<std::string>("Q4T7M1XRBD"));
  // It names the app installed beside the program that reads it, wherever that was installed.
  EXPECT_EQ(app->executable, PeerPolicy::programDirectory() + "/wexl");
  EXPECT_EQ(app->users, std::vector<std::string>{"root"});
  EXPECT_EQ(app->groups, std::vector<std::string>{"wexl"});
}

// The identifier must match exactly, including case. The team decides only when both sides name
// one: rule a has team T, so a requirement for U misses it while one without a team finds it; rule
// b has no team, so a requirement for U still finds b.
TEST(XPCPolicy, RequirementsMapToRulesByIdentifierAndTeam) {
  const PeerPolicy policy = PeerPolicy::parse(
      "identifier a team T executable /a users root\n"
      "identifier b executable /b users root\n");
  struct Case {
    std::string requirement;
    const char* executable;  // null: matches nothing
  };
  const std::vector<Case> cases = {
      {"identifier a", "/a"},
      {"leaf[subject.OU] = T and identifier a", "/a"},
      {"leaf[subject.OU] = U and identifier a", nullptr},
      {"leaf[subject.OU] = U and identifier b", "/b"},
      {"identifier c", nullptr},
      {"identifier A", nullptr},
  };
  for (const Case& c : cases) {
    const PeerRule* rule = policy.ruleFor(PeerRequirement::parse(c.requirement));
    if (c.executable == nullptr) {
      EXPECT_EQ(rule, nullptr) << c.requirement;
    } else {
      ASSERT_NE(rule, nullptr) << c.requirement;
      EXPECT_EQ(rule->executable, c.executable);
    }
  }
}

TEST(XPCPolicy, BadPolicyTextNamesTheLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"identifier a users root\n", "line 1: identifier a has no executable"},
      {"\nidentifier a executable bin/a users root\n", "line 2: executable must be an absolute path"},
      {"identifier a executable /a\n", "line 1: identifier a allows nobody"},
      {"identifier a executable /a users\n", "line 1: \"users\" needs a value"},
      {"identifier a executable /a users root,,bob\n", "line 1: empty name in \"root,,bob\""},
      {"identifier a executable /a executable /b users root\n", "line 1: unexpected \"executable\""},
      {"identifier a executable /a users root colour blue\n", "line 1: unexpected \"colour\""},
      {"identifier a executable /a users root\nidentifier a executable /b users root\n", "line 2: identifier a twice"},
      {"peer a\n", "line 1: unknown rule \"peer\""},
      {"service s mode 0777\n", "line 1: mode must be 0600, 0660 or 0666"},
      {"service s group wexl\n", "line 1: service s has no mode"},
      {"service s mode 0660\nservice s mode 0666\n", "line 2: service s twice"},
  };
  for (const Case& c : cases) {
    // The message matters as well as the type, so the exception is caught by hand. ADD_FAILURE is
    // reached only if parse() returned.
    try {
      PeerPolicy::parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// The built-in policy named the app by the path configured at build time, so an app installed under
// any other prefix was refused; `$ORIGIN` names it relative to the reading program instead.
TEST(XPCPolicy, OriginStandsForTheReadingProgramsDirectory) {
  struct Case {
    std::string executable;
    std::string expected;  // the resolved path, or the error
  };
  // $ORIGIN is replaced only at the start of the path and only before a slash. The result is not
  // normalised, so ".." stays in it, and a later $ORIGIN is kept as plain text.
  const std::vector<Case> cases = {
      {"$ORIGIN/wexl", "/opt/w/bin/wexl"},
      {"$ORIGIN/../libexec/helper", "/opt/w/bin/../libexec/helper"},
      {"/usr/bin/$ORIGIN", "/usr/bin/$ORIGIN"},
      {"$ORIGIN", "line 1: $ORIGIN must be followed by /"},
      {"$ORIGINwexl", "line 1: $ORIGIN must be followed by /"},
      {"wexl", "line 1: executable must be an absolute path"},
  };
  // Counts the calls of the origin function. Only the first two cases have a usable $ORIGIN/
  // prefix; the two malformed ones must be refused without asking, and the last two do not start
  // with it, which gives 2 in all.
  int asked = 0;
  const auto origin = [&asked] {
    ++asked;
    return std::string("/opt/w/bin");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    try {
      const PeerPolicy policy = PeerPolicy::parse("identifier a executable " + c.executable + " users root\n", origin);
      ASSERT_EQ(policy.rules.size(), 1u);
      EXPECT_EQ(policy.rules[0].executable, c.expected);
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.expected);
    }
  }
  EXPECT_EQ(asked, 2) << "the origin is asked for only where the text uses it";

  // A program there that others may change is refused like its directory would be.
  TemporaryDirectory directory;
  const std::string program = directory.path() + "/wexl";
  wexl::testing::writeFile(program, "#!/bin/sh\n");
  // Stands in for the real lookup and hands back the directory unchecked, so a refusal below comes
  // from the mode of the program file alone.
  const auto there = [&directory] { return directory.path(); };
  const std::string rule = "identifier a executable $ORIGIN/wexl users root\n";
  struct Mode {
    mode_t mode;
    std::string expected;  // the path, or the error
  };
  // 0775 has the group's write bit and 0757 that of everyone else; 0755 has neither. Either bit
  // alone is enough for a refusal.
  for (const Mode& m : std::vector<Mode>{{0755, program},
                                         {0775, "line 1: " + program + " is writable by others"},
                                         {0757, "line 1: " + program + " is writable by others"}}) {
    ASSERT_EQ(::chmod(program.c_str(), m.mode), 0);
    try {
      // No separate failure is needed for a file that is wrongly accepted: parse() would then give
      // the plain path, which differs from the expected error text.
      EXPECT_EQ(PeerPolicy::parse(rule, there).rules.at(0).executable, m.expected);
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), m.expected);
    }
  }

  // A program directory that cannot be trusted makes the line fail, and so the policy allows nobody.
  try {
    PeerPolicy::parse("\nidentifier a executable $ORIGIN/wexl users root\n",
                      []() -> std::string { throw std::runtime_error("/home/u/bin is writable by others"); });
    ADD_FAILURE() << "accepted an untrusted origin";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "line 2: $ORIGIN: /home/u/bin is writable by others");
  }
}

// Where the program lives decides whether `$ORIGIN` may stand for it: a directory that someone else
// could write (or rename, from above) would let them choose the program the policy admits.
TEST(XPCPolicy, OriginIsOnlyADirectoryOthersCannotChange) {
  TemporaryDirectory directory;
  const std::string bin = directory.path() + "/bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  const std::string copy = bin + "/xpc-test-peer";
  // programDirectory() answers for the program that is running, so the peer program is copied to a
  // place whose modes the test can change, and the copy is run to ask it.
  wexl::testing::writeFile(copy, wexl::testing::readFile(xpc::testing::PeerProgram::path()));
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(directory.path().c_str(), 0755), 0);
  // Runs the copy and returns the first line it prints, or an empty string if it could not be
  // started or printed nothing. The buffer is cut at the first NUL before the newline is looked
  // for; otherwise back() would see the padding and the newline would stay.
  const auto ask = [&copy] {
    FILE* out = ::popen((copy + " origin").c_str(), "r");
    std::string line(4096, '\0');
    if (out == nullptr || std::fgets(line.data(), static_cast<int>(line.size()), out) == nullptr) line.clear();
    if (out != nullptr) ::pclose(out);
    line.resize(std::strlen(line.c_str()));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  };
  struct Case {
    const char* name;
    mode_t binMode;
    mode_t parentMode;
    std::string expected;
  };
  // The refusal names the directory at fault, which is either the program's own or the one above
  // it. Write access above matters because it allows bin to be renamed and another put in its
  // place. The sticky bit in 01777 takes that away: others may add entries there but not rename or
  // remove those of another owner.
  const std::vector<Case> cases = {
      {"kept by its owner", 0755, 0755, "origin " + bin},
      {"the program's directory writable by its group", 0775, 0755, "refused " + bin + " is writable by others"},
      {"the program's directory writable by all", 0777, 0755, "refused " + bin + " is writable by others"},
      {"a directory above writable by all", 0755, 0757,
       "refused " + directory.path() + " is writable by others"},
      {"a directory above writable by all, but sticky", 0755, 01777, "origin " + bin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both modes are set in each pass, so no case inherits a mode from the one before.
    ASSERT_EQ(::chmod(bin.c_str(), c.binMode), 0);
    ASSERT_EQ(::chmod(directory.path().c_str(), c.parentMode), 0);
    EXPECT_EQ(ask(), c.expected);
  }
  ::chmod(directory.path().c_str(), 0700);
}

// load() does not throw on a bad file but returns a policy without rules. No requirement then
// finds a rule, so an error in the file closes the service instead of opening it.
TEST(XPCPolicy, PolicyFilesThatCannotBeTrustedAllowNobody) {
  TemporaryDirectory directory;
  const std::string path = directory.path() + "/peers.conf";
  ScopedEnv env("XPC_PEER_POLICY", path);
  const std::string good = "identifier a executable /a users root\n";

  // A missing file that was asked for by name allows nobody (the built-in policy is only for no file at
  // the default place).
  EXPECT_EQ(PeerPolicy::load(), PeerPolicy{});
  EXPECT_EQ(PeerPolicy::path(), path);

  wexl::testing::writeFile(path, good);
  ::chmod(path.c_str(), 0644);
  // The same text is first accepted with mode 0644, which shows that the refusals below come from
  // the change each case makes.
  EXPECT_EQ(PeerPolicy::load(), PeerPolicy::parse(good));

  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
  };
  // One bad line discards the whole file, including the good rule before it. The large file holds
  // 38 bytes of a valid rule and 70000 of "#", which would parse as a comment, so its size is the
  // only ground for refusing it.
  const std::vector<Case> cases = {
      {"writable by the group", good, 0664},
      {"writable by everyone", good, 0646},
      {"unparsable", good + "nonsense\n", 0644},
      {"too large", good + std::string(70000, '#'), 0644},
  };
  for (const Case& c : cases) {
    // The mode is set after each write, because the file keeps the mode of the previous case when
    // it is written again.
    wexl::testing::writeFile(path, c.text);
    ::chmod(path.c_str(), c.mode);
    EXPECT_EQ(PeerPolicy::load(), PeerPolicy{}) << c.name;
  }
  ::unlink(path.c_str());
  ::mkdir(path.c_str(), 0755);
  EXPECT_EQ(PeerPolicy::load(), PeerPolicy{}) << "a directory";
}

// A user's client reaches a system service in /run unless it has a socket of that name of its own.
TEST(XPCPolicy, UsersFindSystemServicesInRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The pid keeps the names in /run and /tmp apart when several runs happen at once.
  const std::string name = "xpc-test-system-" + std::to_string(::getpid());
  const std::string system = "/run/" + name + ".xpc";
  // A plain file is enough, as the path is chosen by what exists there and not by connecting. It
  // is root's with mode 0600, so the child can see it but not open it, and must still be given its
  // path. If open() fails, close(-1) fails too and the assertion catches both.
  ASSERT_EQ(::close(::open(system.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
  const std::string own = "/tmp/" + name + ".own";
  // The runtime directory of the user the child becomes: its own, reachable by nobody else.
  ::mkdir(own.c_str(), 0700);
  ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
  // The child gives up root for good, so the checks run in a process of their own and the test's
  // user and environment stay as they were. It reports through its exit code, one number for each
  // check, and _exit() keeps it from running the test program's exit handlers or flushing copied
  // output.
  const pid_t child = ::fork();
  if (child == 0) {
    ::unsetenv("XPC_SERVICE_DIR");
    ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
    // The group has to change first: once the user is no longer root, setgid() to another group is
    // not permitted.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    if (clientSocketPath(name) != system) ::_exit(11);                         // no socket of its own: the system's
    // Nothing called "elsewhere" exists in either place, so the user's own directory is preferred
    // for it.
    if (clientSocketPath("elsewhere") != own + "/elsewhere.xpc") ::_exit(12);  // neither: its own
    ::setenv("XDG_RUNTIME_DIR", "/tmp", 1);  // everyone's: no runtime directory of its own
    if (clientSocketPath("elsewhere") != "/run/elsewhere.xpc") ::_exit(14);
    ::unsetenv("XDG_RUNTIME_DIR");
    if (clientSocketPath(name) != system) ::_exit(13);  // no runtime directory at all
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::unlink(system.c_str());
  ::rmdir(own.c_str());
  // A child killed by a signal has no exit code to read. Both checks come after the files were
  // removed, so a failure leaves nothing behind in /run or /tmp.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed: " << WEXITSTATUS(status);
}

// XPC_SERVICE_DIR goes before the other places. Without it root gets /run, even if XDG_RUNTIME_DIR
// is set, and other users get their runtime directory.
TEST(XPCPolicy, SocketPathsLiveInTheRuntimeDirectory) {
  {
    // The trailing slash must not be doubled in the result.
    ScopedEnv dir("XPC_SERVICE_DIR", "/tmp/services/");
    EXPECT_EQ(socketPath("Q4T7M1XRBD.group.co.vek.wexl.shared.tunnel"),
              "/tmp/services/Q4T7M1XRBD.group.co.vek.wexl.shared.tunnel.xpc");
  }
  {
    const TemporaryDirectory own;  // made 0700 for this user, as a session's runtime directory is
    ScopedEnv dir("XPC_SERVICE_DIR", "");
    ScopedEnv runtime("XDG_RUNTIME_DIR", own.path());
    EXPECT_EQ(socketPath("svc"), ::geteuid() == 0 ? "/run/svc.xpc" : own.path() + "/svc.xpc");
  }
  {
    ScopedEnv dir("XPC_SERVICE_DIR", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // A user other than root with neither variable has no directory to use, and this is a
    // runtime_error about the environment. A bad name, further down, is an invalid_argument.
    if (::geteuid() == 0) {
      EXPECT_EQ(socketPath("svc"), "/run/svc.xpc");
    } else {
      EXPECT_THROW(socketPath("svc"), std::runtime_error);
    }
  }
  // Stays in force to the end of the test, so the lengths below are measured against the five
  // characters of "/tmp/".
  ScopedEnv dir("XPC_SERVICE_DIR", "/tmp");
  // "/tmp/" + name + ".xpc" and a NUL must fit the 108 bytes of sun_path.
  const std::string longest(108 - 1 - 5 - 4, 'n');
  // The name has 98 characters: 5 + 98 + 4 gives 107, and the NUL makes 108. One more "n" is too
  // long and is among the refused names.
  EXPECT_EQ(socketPath(longest), "/tmp/" + longest + ".xpc");
  // The length 5 is passed so that the string keeps its inner NUL; without it the constructor
  // would stop at "nul", which is an ordinary name.
  const std::vector<std::string> refused = {
      "", ".", "..", "a/b", "/", "tab\there", std::string("nul\0x", 5), "del\x7f", longest + "n"};
  for (const std::string& name : refused) {
    EXPECT_THROW(socketPath(name), std::invalid_argument) << name;
    // The client must refuse the name as soon as the connection is made, not later when it is
    // resumed.
    EXPECT_THROW(Connection::toService(name), std::invalid_argument) << name;
  }
}

// A process table the test scripts. Every question is logged, so the order of the check can be seen.
class ScriptedProbe : public ProcessProbe {
 public:
  // The defaults describe a process that passes the executable and start time checks: its identity
  // {1, 100} is that of /usr/bin/wexl in files, and it started at 50, before the 100 the tests
  // pass in. A case then changes only what it is about.
  struct Process {
    uid_t uid = 1000;
    FileIdentity executable{1, 100};
    std::uint64_t started = 50;
    bool exitsDuringCheck = false;         // exited() is true once executableOf() was asked
    bool changesHandsDuringCheck = false;  // a later startTimeOf() gives another time
  };

  std::map<pid_t, Process> processes;
  std::map<std::string, FileIdentity> files = {{"/usr/bin/wexl", {1, 100}}};
  std::map<uid_t, std::string> users = {{0, "root"}, {1000, "alice"}, {1001, "bob"}};
  // Alice (1000) is in group 500, which groups calls wexl; bob (1001) is only in his own. The user
  // tests rest on this difference.
  std::map<uid_t, std::vector<gid_t>> memberships = {{1000, {1000, 500}}, {1001, {1001}}};
  std::map<std::string, gid_t> groups = {{"wexl", 500}, {"staff", 600}};
  int peerPidfdErrno = 0;  // SO_PEERPIDFD fails with this when set
  pid_t peer = 0;          // what SO_PEERPIDFD names
  std::size_t unread = 0;
  std::vector<std::string> asked;

  // Fails as the system call would, with an invalid descriptor and errno set. ENOPROTOOPT stands
  // for a kernel without the option and sends the check to openPidfd(); ESRCH means that the peer
  // is gone and must end it.
  fnd::FileDescriptor peerPidfd(int) override {
    asked.push_back("peerPidfd");
    if (peerPidfdErrno != 0) {
      errno = peerPidfdErrno;
      return fnd::FileDescriptor();
    }
    return opened(peer);
  }
  fnd::FileDescriptor openPidfd(pid_t pid) override {
    asked.push_back("openPidfd");
    if (processes.count(pid) == 0) {
      errno = ESRCH;
      return fnd::FileDescriptor();
    }
    return opened(pid);
  }
  // A descriptor this probe did not hand out counts as exited. A process set to exit does so only
  // after its executable was asked for, so a check that looked for the exit first and never again
  // would miss it.
  bool exited(int pidfd) override {
    asked.push_back("exited");
    const auto it = pidfds_.find(pidfd);
    if (it == pidfds_.end()) return true;
    // at() throws for a process that was erased, so a script that clears the table must also keep
    // the check from getting a pidfd for it.
    const Process& p = processes.at(it->second);
    return p.exitsDuringCheck && sawExecutable_;
  }
  std::optional<FileIdentity> executableOf(pid_t pid) override {
    asked.push_back("executableOf");
    // Marks the moment at which the scripted exits and changes of hands take effect, whether or
    // not the pid is known.
    sawExecutable_ = true;
    if (processes.count(pid) == 0) return std::nullopt;
    return processes.at(pid).executable;
  }
  std::optional<std::uint64_t> startTimeOf(pid_t pid) override {
    asked.push_back("startTimeOf");
    if (processes.count(pid) == 0) return std::nullopt;
    const Process& p = processes.at(pid);
    // Gives 50 before the executable is read and 51 after it when the pid is to change hands. Only
    // a check that reads the time on both sides of that step can notice.
    return p.changesHandsDuringCheck && sawExecutable_ ? p.started + 1 : p.started;
  }
  // Leaves no entry in asked, and neither do the file, user and group lookups, so assertions about
  // the order cannot see them.
  std::uint64_t bootTicks() override { return 100; }
  std::optional<FileIdentity> fileIdentity(const std::string& path) override {
    if (files.count(path) == 0) return std::nullopt;
    return files.at(path);
  }
  std::optional<std::size_t> unreadBytes(int) override {
    asked.push_back("unreadBytes");
    return unread;
  }
  std::optional<std::string> userName(uid_t uid) override {
    if (users.count(uid) == 0) return std::nullopt;
    return users.at(uid);
  }
  std::vector<gid_t> groupsOfUser(uid_t uid) override {
    return memberships.count(uid) != 0 ? memberships.at(uid) : std::vector<gid_t>{};
  }
  std::optional<gid_t> groupNamed(const std::string& name) override {
    if (groups.count(name) == 0) return std::nullopt;
    return groups.at(name);
  }

 private:
  fnd::FileDescriptor opened(pid_t pid) {
    // A real descriptor, so that the check can own and close it and valid() holds. Its number is
    // the key to the process. If a closed number comes back from a later open(), the new entry
    // replaces the old.
    fnd::FileDescriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    pidfds_[fd.get()] = pid;
    return fd;
  }
  std::map<int, pid_t> pidfds_;
  // Is not reset, so a probe is good for one check that gets as far as the executable. The loops
  // below build a new one for each case.
  bool sawExecutable_ = false;
};

// Allows root by name and the members of wexl. Its executable is a path, which is turned into
// device and inode through the probe's files.
const PeerRule kRule{"co.vek.wexl", "Q4T7M1XRBD", "/usr/bin/wexl", {"root"}, {"wexl"}};

// The last argument, 100, is the time of the accept. With SO_PEERPIDFD the process is pinned;
// without it the number alone must be shown to belong to the process that connected, by its start
// time and by reading that time again.
TEST(XPCPeerCheck, ConnectorsAreCheckedSoThatPidReuseCannotPass) {
  struct Case {
    const char* name;
    std::function<void(ScriptedProbe&)> script;
    bool allowed;
    std::string reason;  // a part of it
  };
  const std::vector<Case> cases = {
      {"the app, pinned by SO_PEERPIDFD", [](ScriptedProbe&) {}, true, ""},
      {"another executable",
       [](ScriptedProbe& p) {
         p.processes[42].executable = {1, 999};
       },
       false, "does not run /usr/bin/wexl"},
      {"same inode on another device",
       [](ScriptedProbe& p) {
         // The inode number is right but the device is not. Inode numbers are unique only within
         // one file system, so both parts must match.
         p.processes[42].executable = {2, 100};
       },
       false, "does not run"},
      {"exits while we look", [](ScriptedProbe& p) { p.processes[42].exitsDuringCheck = true; }, false,
       "exited during the check"},
      {"bytes sent before the check", [](ScriptedProbe& p) { p.unread = 20; }, false, "sent before it was checked"},
      {"the peer is already gone", [](ScriptedProbe& p) { p.peerPidfdErrno = ESRCH; }, false, "SO_PEERPIDFD"},
      {"app not installed", [](ScriptedProbe& p) { p.files.clear(); }, false, "is not installed"},
      {"no SO_PEERPIDFD: a process that started before the accept",
       [](ScriptedProbe& p) { p.peerPidfdErrno = ENOPROTOOPT; }, true, ""},
      {"no SO_PEERPIDFD: the number now belongs to a newer process",
       [](ScriptedProbe& p) {
         p.peerPidfdErrno = ENOPROTOOPT;
         // Started at 101, after the accept at 100, so this cannot be the process that connected.
         p.processes[42].started = 101;
       },
       false, "was reused"},
      {"no SO_PEERPIDFD: the number changes hands while we look",
       [](ScriptedProbe& p) {
         p.peerPidfdErrno = ENOPROTOOPT;
         p.processes[42].changesHandsDuringCheck = true;
       },
       false, "changed hands"},
      {"no SO_PEERPIDFD: the peer is gone",
       [](ScriptedProbe& p) {
         p.peerPidfdErrno = ENOPROTOOPT;
         // With the table empty, openPidfd() fails with ESRCH and the check ends there.
         p.processes.clear();
       },
       false, "pidfd_open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProbe probe;
    // Set up before the script runs, since the script changes or clears this entry. User 0 passes
    // kRule, which leaves the refusal to what the case scripts.
    probe.processes[42] = ScriptedProbe::Process{.uid = 0};
    probe.peer = 42;
    c.script(probe);
    const PeerVerdict verdict = verifyConnector(probe, kRule, 0, PeerProcess{42, 0, 0}, 100);
    EXPECT_EQ(verdict.allowed, c.allowed) << verdict.reason;
    EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
    // An allowed verdict carries the pidfd of the process that was checked; a refusal carries
    // none.
    EXPECT_EQ(verdict.pidfd.valid(), c.allowed);
    if (c.allowed) {
      // Liveness is asked after the executable was read (that is what proves the number was ours), and
      // unread bytes after both (they may predate an execve).
      const auto at = [&](const char* question) {
        // Measures from the end of the log, so a smaller number means asked later. If the log ends
        // with executableOf, exited, unreadBytes, they give 2, 1 and 0. Searching backwards finds
        // the last time a question was asked, and one never asked gives the size of the log, so
        // leaving out the last step fails too.
        return std::find(probe.asked.rbegin(), probe.asked.rend(), question) - probe.asked.rbegin();
      };
      EXPECT_LT(at("exited"), at("executableOf"));
      EXPECT_LT(at("unreadBytes"), at("exited"));
    }
  }
}

TEST(XPCPeerCheck, UsersAreAllowedByNameIdOrGroup) {
  struct Case {
    PeerRule rule;
    uid_t uid;
    gid_t gid;
    bool allowed;
  };
  const auto rule = [](std::vector<std::string> users, std::vector<std::string> groups) {
    return PeerRule{"x", std::nullopt, "/x", std::move(users), std::move(groups)};
  };
  // A user may be listed by name or by number, and a group counts either through the user database
  // or as the group the process runs with. Bob is not a member of wexl (500) but passes with gid
  // 500. An unknown group matches nobody, and user 4242 has neither a name nor memberships to
  // match.
  const std::vector<Case> cases = {
      {rule({"root"}, {}), 0, 0, true},
      {rule({"root"}, {}), 1000, 1000, false},
      {rule({"alice"}, {}), 1000, 1000, true},
      {rule({"1001"}, {}), 1001, 1001, true},
      {rule({"1001"}, {}), 1000, 1000, false},
      {rule({}, {"wexl"}), 1000, 1000, true},   // alice is a member in the user database
      {rule({}, {"wexl"}), 1001, 1001, false},  // bob is not
      {rule({}, {"wexl"}), 1001, 500, true},    // but runs with the group
      {rule({}, {"staff"}), 1000, 1000, false},
      {rule({}, {"nosuchgroup"}), 1000, 1000, false},
      {rule({"root"}, {"wexl"}), 4242, 4242, false},  // a user the database does not know
  };
  for (const Case& c : cases) {
    ScriptedProbe probe;
    EXPECT_EQ(userAllowed(probe, c.rule, c.uid, c.gid), c.allowed)
        << "uid " << c.uid << " gid " << c.gid << " users " << c.rule.users.size() << " groups "
        << c.rule.groups.size();
  }
  ScriptedProbe probe;
  // The executable and start time are the defaults that would pass, so the user is the only ground
  // for refusal.
  probe.processes[42] = ScriptedProbe::Process{.uid = 1001};
  probe.peer = 42;
  const PeerVerdict verdict = verifyConnector(probe, kRule, 0, PeerProcess{42, 1001, 1001}, 100);
  EXPECT_FALSE(verdict.allowed);
  EXPECT_EQ(verdict.reason, "user 1001 is not allowed");
  EXPECT_TRUE(std::find(probe.asked.begin(), probe.asked.end(), "executableOf") == probe.asked.end())
      << "the user is refused before anything else is looked at";
  // User 0 is allowed by kRule, so this refusal cannot come from the user check.
  EXPECT_FALSE(verifyConnector(probe, kRule, 0, PeerProcess{0, 0, 0}, 100).allowed) << "pid 0";
}

// The sender's pidfd is passed in, where the connector's is fetched from the socket. The bound is
// again 100: without a pidfd a start at 99 passes and one at 101 does not, while with one even 200
// passes.
TEST(XPCPeerCheck, HelloSendersAreCheckedTheSameWay) {
  struct Case {
    const char* name;
    bool withPidfd;
    std::uint64_t started;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"pidfd from the hello", true, 200, true},  // pinned: the start time does not matter
      {"no pidfd, started before the hello", false, 99, true},
      {"no pidfd, started after the hello", false, 101, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProbe probe;
    probe.processes[7] = ScriptedProbe::Process{.uid = 0, .executable = {1, 100}, .started = c.started};
    probe.peer = 7;
    // The descriptor has to come from this probe, as exited() reports one it does not know as
    // gone. An invalid descriptor makes the check fall back on the pid.
    fnd::FileDescriptor pidfd = c.withPidfd ? probe.peerPidfd(0) : fnd::FileDescriptor();
    // The move hands ownership of the descriptor to the check, so pidfd must not be used after
    // this.
    const PeerVerdict verdict = verifySender(probe, kRule, PeerProcess{7, 0, 0}, std::move(pidfd), 100);
    EXPECT_EQ(verdict.allowed, c.allowed) << verdict.reason;
  }
}

}  // namespace
