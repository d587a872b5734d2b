// Intents handed to an app's process: the app found by its declaration, started for one request, the
// outcome (result or error) brought back, and every way the hand-over can go wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <AppIntents/InApp.h>
#include <Bus/Bus.h>
#include <CommandLine/CommandLine.h>
#include <Foundation/Error.h>

#include "support/PrivateBus.h"
#include "support/TestSupport.h"

// Hands intents to a fixture program through `performInApp` and checks what comes back. A test
// writes a declaration, a small JSON file naming the program and its arguments, and then performs
// a call; the first argument picks how the fixture behaves. The InApp fixture points the data
// directories at temporary ones and disables the session bus, so the program is started for the
// call. RunningInApp adds a private bus, on which RunningApp keeps the fixture alive as the owner
// of the app's name. Failures come back as exceptions, which `failure` turns into a value that a
// test can inspect.
extern char** environ;

namespace wexl {
namespace {

using testing::ScopedEnv;
using testing::TemporaryDirectory;
using Reason = ai::InAppError::Reason;

// Serves as the declaration's file name, the identifier given to `performInApp` and the name owned
// on the bus, so the three must stay equal.
constexpr const char* kApp = "com.example.fixture";

class InApp : public ::testing::Test {
 protected:
  // Declares `app` in the user's data directory: `program` with `arguments`, the file given `mode`.
  std::string declare(const std::string& program, const std::vector<std::string>& arguments, mode_t mode = 0644,
                      const std::string& app = kApp, const std::string& dataDir = "") {
    // An empty `dataDir` means the user's directory; the precedence test passes the system one
    // instead.
    const std::string dir = (dataDir.empty() ? home_.path() : dataDir) + "/app-intents/apps";
    std::filesystem::create_directories(dir);
    // The texts go in without escaping, so a program or argument must not hold quotes or
    // backslashes. Arguments odd-code and 2.5 become ["odd-code", "2.5"], the comma being put
    // before each one but the first.
    std::string json = "{\"program\": \"" + program + "\", \"arguments\": [";
    for (std::size_t i = 0; i < arguments.size(); ++i) json += (i ? ", \"" : "\"") + arguments[i] + "\"";
    json += "]}";
    const std::string path = dir + "/" + app + ".json";
    testing::writeFile(path, json);
    // The mode is set explicitly because the umask decides what a newly written file gets, and the
    // tests of unsafe declarations need exact bits.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  std::string declareFixture(const std::string& behaviour) { return declare(IN_APP_FIXTURE, {behaviour}); }

  // Any exception passes through, so tests that expect something other than an InAppError call
  // this directly instead of `failure`.
  ai::IntentResult perform(const ai::IntentCall& call, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                           std::size_t maxReply = 1024 * 1024) {
    return ai::performInApp(call, ai::InAppOptions{.appIdentifier = kApp, .timeout = timeout, .maxReply = maxReply});
  }
  // The failure `call` gives, which must be an InAppError.
  ai::InAppError failure(const ai::IntentCall& call, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                         std::size_t maxReply = 1024 * 1024) {
    // A success or an exception of another type is recorded as a test failure, yet an InAppError
    // is still returned, so the calling test goes on with its remaining checks and cases.
    try {
      perform(call, timeout, maxReply);
    } catch (const ai::InAppError& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "another failure: " << e.what();
      return ai::InAppError(Reason::failed, "<not an InAppError>");
    }
    ADD_FAILURE() << call.description() << " did not fail";
    return ai::InAppError(Reason::failed, "<no failure>");
  }

  // Both directories are declared before the ScopedEnv members that take their paths; members are
  // built in the order of declaration.
  TemporaryDirectory home_;
  TemporaryDirectory system_;
  ScopedEnv dataHome_{"XDG_DATA_HOME", home_.path()};
  ScopedEnv dataDirs_{"XDG_DATA_DIRS", system_.path()};
  // Cleared so that an app named in the developer's own environment cannot be picked up by a call
  // that names none.
  ScopedEnv mainApp_{"APP_INTENTS_MAIN_APP", std::nullopt};
  // No session bus unless a test makes one: the program is started for each call.
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "disabled:"};
};

// The fixture running as the app on the session bus, answering calls until it is stopped.
class RunningApp {
 public:
  explicit RunningApp(const std::string& program) {
    // Close-on-exec keeps the pipe ends out of programs started later. A stray copy of the write
    // end of `in` would keep the app's input open after the destructor closes it, and the wait
    // there could hang.
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made as descriptors 0 and 1 do not carry the close-on-exec flag, so the
    // program keeps just these two of the four pipe ends.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // `argv` needs writable character pointers, which these strings provide; they stay alive until
    // the spawn has returned.
    std::string listen = "serve", app = kApp;
    char* argv[] = {const_cast<char*>(program.c_str()), listen.data(), app.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Kept open for as long as the app shall run: closing it gives the app end of input, which is
    // how the destructor asks it to stop.
    stdin_ = in[1];
    char said[16] = {};
    // Blocks until the app writes something, so a test's first call finds it ready. The parent's
    // copy of the write end is closed by now, so an app that dies early makes the read return 0
    // and fails the check instead of hanging.
    EXPECT_GT(::read(out[0], said, sizeof said - 1), 0) << "the app says it listens";
    ::close(out[0]);
  }
  ~RunningApp() {
    // Closing comes before waiting, since the app waits for the end of its input. After `kill` the
    // process is already reaped and `pid_` is -1, so just the descriptor is left to close.
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // A copy would close the same descriptor and wait for the same process a second time.
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;
  pid_t pid() const { return pid_; }
  // Ends it at once.
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The number may be given to another process once this one is reaped, so it must not be used
    // again by the destructor.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// The call shared by tests that care about the way of the hand-over rather than about the intent.
const ai::IntentCall kEcho{.type = "EchoIntent", .parameters = {{"text", "hello"}}};

TEST_F(InApp, APublicIntentIsPerformedInTheAppsProcessAndItsWholeResultComesBack) {
  declareFixture("answer");
  const ai::IntentResult result = perform(kEcho);
  EXPECT_EQ(result.dialog, "You said \u201Chello\u201D.");
  ASSERT_TRUE(result.value.has_value());
  EXPECT_EQ(result.value->type.name, "Echo");
  EXPECT_EQ(result.value->display, (ai::DisplayRepresentation{"hello", "from the app"}));
  ASSERT_EQ(result.value->properties.size(), 2u);
  // The fixture reports its own process id here, which lets this and later tests tell where an
  // intent was performed.
  EXPECT_EQ(result.value->properties[0].first, "Process");
  EXPECT_NE(result.value->properties[0].second, std::to_string(::getpid())) << "performed in this process";
  // A property with an empty text must arrive as such and not be left out.
  EXPECT_EQ(result.value->properties[1], (std::pair<std::string, std::string>{"Empty", ""}));
  ASSERT_TRUE(result.snippet.has_value());
  EXPECT_EQ(result.snippet->typeName, "EchoCard");
  EXPECT_EQ(result.snippet->text, "Card: hello\nsecond line");
}

TEST_F(InApp, AnInAppVariantRunsInTheAppToo) {
  declareFixture("answer");
  const ai::IntentResult result = perform({.type = "TwinIntent", .parameters = {{"value", "false"}}});
  ASSERT_TRUE(result.value.has_value());
  EXPECT_EQ(result.value->display.title, "off");
  EXPECT_NE(result.value->properties.at(0).second, std::to_string(::getpid()));
}

TEST_F(InApp, ParameterTextsWithAnyCharactersArriveUnchanged) {
  declareFixture("answer");
  // Quote, backslash, line feed and tab have to be escaped inside a JSON string, and the other two
  // special characters take several bytes in UTF-8.
  const std::string text = "quote \" backslash \\ line\nfeed \u00FC\u2014\t/";
  const ai::IntentResult result = perform({.type = "EchoIntent", .parameters = {{"text", text}}});
  ASSERT_TRUE(result.value.has_value());
  EXPECT_EQ(result.value->display.title, text);
}

TEST_F(InApp, ThePlatformErrorOfAFailingIntentKeepsItsDomainAndCode) {
  declareFixture("answer");
  try {
    // Given a domain, FailIntent fails with a platform error, which arrives as an ErrorException;
    // without one, as in a later test, the same intent gives an InAppError that holds just the
    // message.
    perform({.type = "FailIntent",
             .parameters = {{"message", "The VPN configuration is invalid."}, {"domain", "NEVPNErrorDomain"}}});
    FAIL() << "no failure";
  } catch (const fnd::ErrorException& e) {
    EXPECT_EQ(e.error(), (fnd::Error{.domain = "NEVPNErrorDomain",
                                     .code = -5,
                                     .localizedDescription = "The VPN configuration is invalid."}));
    EXPECT_EQ(cmd::describe(e.error()), "The VPN configuration is invalid. (NEVPNErrorDomain -5)");
  }
}

TEST_F(InApp, AnErrorCodeThatNoPlatformErrorCanHaveIsDropped) {
  // Two values are far out of range and 2.5 is not whole. The last is 2^63 - 1, which a double can
  // only round to 2^63, one beyond what a signed 64-bit integer holds. With the code unusable the
  // domain goes too, and a plain failure with the message remains.
  for (const char* code : {"1e300", "-1e300", "2.5", "9223372036854775807"}) {
    declare(IN_APP_FIXTURE, {"odd-code", code});
    const ai::InAppError e = failure(kEcho);
    EXPECT_EQ(e.reason(), Reason::failed) << code;
    EXPECT_STREQ(e.what(), "Odd.") << code;
  }
  // A whole number in range keeps the error a platform error, so the cases above failed because of
  // their codes and not because of the fixture's reply.
  declare(IN_APP_FIXTURE, {"odd-code", "-1009"});
  try {
    perform(kEcho);
    ADD_FAILURE() << "no failure";
  } catch (const fnd::ErrorException& e) {
    EXPECT_EQ(e.error(), (fnd::Error{.domain = "X", .code = -1009, .localizedDescription = "Odd."}));
  }
}

TEST_F(InApp, AnIntentsOwnFailureAndAParameterErrorComeBackAsThemselves) {
  declareFixture("answer");
  const ai::InAppError failed = failure({.type = "FailIntent", .parameters = {{"message", "Wexl is not running."}}});
  EXPECT_EQ(failed.reason(), Reason::failed);
  EXPECT_STREQ(failed.what(), "Wexl is not running.") << "the message verbatim";

  // Errors in parameters are found in the app's process, yet the caller must see the same type as
  // if it had checked them itself.
  for (const ai::IntentCall& call : {ai::IntentCall{.type = "EchoIntent", .parameters = {{"volume", "11"}}},
                                     ai::IntentCall{.type = "TwinIntent", .parameters = {{"value", "maybe"}}},
                                     ai::IntentCall{.type = "EchoIntent", .parameters = {}}}) {
    EXPECT_THROW(perform(call), ai::ParameterError) << call.description();
  }
}

TEST_F(InApp, IntentsThatDoNotRunInTheAppAreRefusedByIt) {
  declareFixture("answer");
  const struct {
    const char* type;
    const char* says;
  } cases[] = {
      {"ExtensionIntent", "does not run in the app"},
      {"LocalIntent", "does not run in the app"},
      {"NoSuchIntent", "has no intent \u201CNoSuchIntent\u201D"},
      {"Echo", "has no intent \u201CEcho\u201D"},  // a title is no type name
  };
  // The reason is the same for an intent that runs elsewhere and for one that is unknown, so the
  // text is compared as well to tell the two apart.
  for (const auto& c : cases) {
    const ai::InAppError e = failure({.type = c.type, .parameters = {}});
    EXPECT_EQ(e.reason(), Reason::refused) << c.type;
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
  }
}

TEST_F(InApp, WhereAnIntentRunsFollowsItsTargetsAndModes) {
  using T = ai::ExecutionTarget;
  using M = ai::IntentMode;
  const struct {
    std::optional<std::set<T>> targets;
    std::set<M> modes;
    bool inApp;
  } cases[] = {
      {std::set{T::main}, {M::background}, true},
      {std::set{T::main, T::widgetExtension}, {M::background}, true},
      {std::set{T::widgetExtension}, {M::foregroundDynamic}, false},
      {std::set<T>{}, {M::foregroundDynamic}, false},
      {std::nullopt, {M::background, M::foregroundDynamic}, true},
      {std::nullopt, {M::background}, false},
      {std::nullopt, {M::foreground}, false},
  };
  for (const auto& c : cases) {
    ai::IntentInfo info{.typeName = "X", .title = "X"};
    info.allowedExecutionTargets = c.targets;
    info.supportedModes = c.modes;
    // 99 in the message marks a case without a set of targets, as 0 already means an empty set.
    EXPECT_EQ(ai::runsInApp(info), c.inApp) << (c.targets ? c.targets->size() : 99) << " targets";
  }
}

TEST_F(InApp, TheUsersDeclarationComesBeforeTheSystemsAndTheSystemsIsFound) {
  // The system's declaration makes the fixture exit and the user's makes it answer, so the outcome
  // shows which of the two was used. The system's comes first, while the user's directory is still
  // empty.
  const std::string system = declare(IN_APP_FIXTURE, {"exit"}, 0644, kApp, system_.path());
  EXPECT_EQ(ai::findAppDeclaration(kApp).file, system);
  EXPECT_EQ(failure(kEcho).reason(), Reason::died);
  const std::string user = declareFixture("answer");
  const ai::AppDeclaration found = ai::findAppDeclaration(kApp);
  EXPECT_EQ(found.file, user);
  EXPECT_EQ(found.program, IN_APP_FIXTURE);
  EXPECT_EQ(found.arguments, std::vector<std::string>{"answer"});
  EXPECT_EQ(perform(kEcho).dialog, "You said \u201Chello\u201D.");
}

TEST_F(InApp, NoDeclarationOrNoAppGivesAClearError) {
  EXPECT_EQ(failure(kEcho).reason(), Reason::notDeclared);
  EXPECT_NE(std::string(failure(kEcho).what()).find(home_.path() + "/app-intents/apps/" + kApp + ".json"),
            std::string::npos)
      << "says where it looked";
  // An identifier becomes part of a file name, so separators, a leading dot, a space and the empty
  // text are refused. For instance "../escape" would otherwise lead out of the apps directory.
  for (const char* bad : {"../escape", ".hidden", "a/b", "", "sp ace"}) {
    try {
      ai::findAppDeclaration(bad);
      ADD_FAILURE() << bad;
    } catch (const ai::InAppError& e) {
      EXPECT_EQ(e.reason(), Reason::notDeclared) << bad;
    }
  }
  // No app named at all: neither set nor in the environment.
  try {
    // Without options the call falls back to the main app, which the fixture has cleared from the
    // environment.
    ai::performInApp(kEcho);
    ADD_FAILURE() << "performed without an app";
  } catch (const ai::InAppError& e) {
    EXPECT_EQ(e.reason(), Reason::notDeclared);
  }
}

TEST_F(InApp, TheMainAppComesFromTheEnvironmentUnlessTheProcessSetsIt) {
  declareFixture("answer");
  ScopedEnv named("APP_INTENTS_MAIN_APP", kApp);
  EXPECT_EQ(ai::mainAppIdentifier(), kApp);
  EXPECT_EQ(ai::performInApp(kEcho).dialog, "You said \u201Chello\u201D.");

  // Nothing is declared for this identifier, so a failure that names it proves that the process's
  // setting won over the environment, whose app would have answered.
  ai::setMainAppIdentifier("com.example.elsewhere");
  EXPECT_EQ(ai::mainAppIdentifier(), "com.example.elsewhere");
  try {
    ai::performInApp(kEcho);
    ADD_FAILURE() << "performed in the app of the environment";
  } catch (const ai::InAppError& e) {
    EXPECT_EQ(e.reason(), Reason::notDeclared);
    EXPECT_NE(std::string(e.what()).find("com.example.elsewhere"), std::string::npos) << e.what();
  }
  // The setting belongs to the whole process and would outlive this test; clearing it also shows
  // that the environment counts again.
  ai::setMainAppIdentifier(std::nullopt);
  EXPECT_EQ(ai::mainAppIdentifier(), kApp);
}

TEST_F(InApp, UnsafeDeclarationsAndProgramsAreRefusedBeforeAnythingStarts) {
  const std::string fixture = IN_APP_FIXTURE;
  // Some cases change the program's mode, which must not touch the real fixture. The copy lies
  // outside the user's directory, part of which is removed before each case.
  const std::string copy = system_.path() + "/copy-of-fixture";
  std::filesystem::copy_file(fixture, copy);
  const struct {
    const char* name;
    std::function<void()> make;
    const char* says;
  } cases[] = {
      {"declaration writable by the group", [&] { declare(fixture, {"answer"}, 0664); }, "written by other users"},
      {"declaration writable by all", [&] { declare(fixture, {"answer"}, 0646); }, "written by other users"},
      {"declaration as a symbolic link",
       [&] {
         // The target has an ordinary mode and content, so the link itself is the one thing left
         // to object to.
         const std::string real = declare(fixture, {"answer"}, 0644, "com.example.real");
         std::filesystem::create_symlink(real, home_.path() + "/app-intents/apps/" + kApp + ".json");
       },
       "symbolic link"},
      {"relative program", [&] { declare("bin/fixture", {"answer"}); }, "not an absolute path"},
      {"missing program", [&] { declare(system_.path() + "/none", {"answer"}); }, "not an executable program"},
      {"program that is a directory", [&] { declare(system_.path(), {"answer"}); }, "not an executable program"},
      {"program not executable",
       [&] {
         ::chmod(copy.c_str(), 0644);
         declare(copy, {"answer"});
       },
       "not an executable program"},
      {"program writable by all",
       [&] {
         ::chmod(copy.c_str(), 0757);
         declare(copy, {"answer"});
       },
       "written by other users"},
      {"declaration that is no JSON",
       [&] {
         const std::string path = declare(fixture, {});
         // The text is replaced in the file that `declare` has just made, so the case differs from
         // a good declaration in its content alone.
         testing::writeFile(path, "program=/bin/sh");
       },
       "cannot be read"},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty directory. A declaration left by the case before would make
    // creating the symbolic link fail, as its path would already exist.
    std::filesystem::remove_all(home_.path() + "/app-intents");
    c.make();
    // The declared fixture would answer if it were started, and `failure` reports a call that
    // succeeds, so a check that came too late would show up here.
    const ai::InAppError e = failure(kEcho);
    EXPECT_EQ(e.reason(), Reason::unsafe) << c.name << ": " << e.what();
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
  }
}

TEST_F(InApp, ADeclarationOrProgramOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  constexpr uid_t kOther = 54321;
  const std::string path = declareFixture("answer");
  // The mode stays at 0644, so the owner is what the refusal must be about.
  ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
  ai::InAppError e = failure(kEcho);
  EXPECT_EQ(e.reason(), Reason::unsafe);
  EXPECT_NE(std::string(e.what()).find("owned by another user"), std::string::npos) << e.what();

  const std::string copy = system_.path() + "/copy-of-fixture";
  std::filesystem::copy_file(IN_APP_FIXTURE, copy);
  ASSERT_EQ(::chown(copy.c_str(), kOther, kOther), 0);
  declare(copy, {"answer"});
  e = failure(kEcho);
  EXPECT_EQ(e.reason(), Reason::unsafe);
  EXPECT_NE(std::string(e.what()).find("owned by another user"), std::string::npos) << e.what();
}

TEST_F(InApp, AnAppThatMisbehavesGivesAClearErrorAndIsNotLeftRunning) {
  const struct {
    const char* behaviour;
    Reason reason;
    const char* says;
  } cases[] = {
      {"die", Reason::died, "ended by signal 9 without answering: about to be killed"},
      {"exit", Reason::died, "(exit status 3) without answering: fixture: the store is locked"},
      {"hang", Reason::timedOut, "did not answer within 300 ms"},
      {"flood", Reason::badReply, "more than 4096 bytes"},
      {"garbage", Reason::badReply, "cannot be read"},
  };
  for (const auto& c : cases) {
    declareFixture(c.behaviour);
    const auto started = std::chrono::steady_clock::now();
    // The short timeout serves the hanging program and the limit of 4096 bytes the flooding one.
    // The generous bound of ten seconds below catches a hand-over that waits for the program
    // itself to end. With WNOHANG, `waitpid` returns 0 while a child is still running and -1 when
    // there is none, so -1 rules out both a live child and an unreaped one.
    const ai::InAppError e = failure(kEcho, std::chrono::milliseconds(300), 4096);
    EXPECT_EQ(e.reason(), c.reason) << c.behaviour << ": " << e.what();
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.behaviour << ": " << e.what();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.behaviour;
    // Every child was reaped: none is left for this process to wait for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.behaviour;
  }
}

TEST_F(InApp, TheAppAnswersBadRequestsWithAnErrorInsteadOfFailing) {
  // The request is answered directly in this process, with no program or bus. The registry can
  // stay empty because these requests are unusable before an intent is looked up.
  ai::IntentRegistry empty;
  for (const std::string& request :
       {std::string("not json"), std::string(R"({"parameters": []})"), std::string(R"({"type": 5, "parameters": []})"),
        std::string(ai::kMaxInAppRequest + 1, ' ')}) {
    const std::string reply = ai::answerInAppRequest(empty, request);
    EXPECT_NE(reply.find(R"("error":{"kind":"failed")"), std::string::npos) << request.substr(0, 40) << ": " << reply;
  }
}

// Gives the tests a session bus of their own. The member hides the base's `bus_`, which still
// exists and is set up earlier, so the private bus takes effect after the base has disabled the
// session bus and is gone before the base restores the environment.
class RunningInApp : public InApp {
 protected:
  testing::PrivateBus bus_;
};

TEST_F(RunningInApp, ACallGoesToTheAppWhereItRuns) {
  // Started for the call, the app would fail: the answer comes from the running one.
  declareFixture("exit");
  RunningApp app(IN_APP_FIXTURE);
  for (int round = 0; round < 3; ++round) {
    const ai::IntentResult result = perform(kEcho);
    ASSERT_TRUE(result.value.has_value());
    // The same process id in three rounds shows that one running app serves repeated calls.
    EXPECT_EQ(result.value->properties.at(0).second, std::to_string(app.pid()));
    EXPECT_EQ(result.snippet->text, "Card: hello\nsecond line");
  }
  // From here on the kinds of failure known from the started program are repeated over the bus,
  // where they must arrive as the same exception types.
  EXPECT_EQ(failure({.type = "LocalIntent", .parameters = {}}).reason(), Reason::refused);
  try {
    perform({.type = "FailIntent", .parameters = {{"message", "No route."}, {"domain", "NSPOSIXErrorDomain"}}});
    ADD_FAILURE() << "no failure";
  } catch (const fnd::ErrorException& e) {
    EXPECT_EQ(e.error().domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(e.error().code, -5);
    EXPECT_EQ(e.error().localizedDescription, "No route.");
  }
  try {
    perform({.type = "FailIntent", .parameters = {{"message", "Plain."}}});
    ADD_FAILURE() << "no failure";
  } catch (const ai::InAppError& e) {
    EXPECT_EQ(e.reason(), Reason::failed);
    EXPECT_STREQ(e.what(), "Plain.");
  }
  EXPECT_THROW(perform({.type = "EchoIntent", .parameters = {}}), ai::ParameterError);
}

TEST_F(RunningInApp, AnOwnerThatIsNotTheDeclaredProgramIsNotSentTheCall) {
  // The copy has the same content but another path, so the owner of the name is told apart by
  // which file it runs. The fixture in service would answer a call that reached it.
  const std::string copy = system_.path() + "/copy-of-fixture";
  std::filesystem::copy_file(IN_APP_FIXTURE, copy);
  declare(copy, {"answer"});
  RunningApp impostor(IN_APP_FIXTURE);
  const ai::InAppError e = failure(kEcho);
  EXPECT_EQ(e.reason(), Reason::unsafe);
  EXPECT_NE(std::string(e.what()).find("is not " + copy), std::string::npos) << e.what();
}

TEST_F(RunningInApp, OneOwnerAtATimeAndOnceItIsGoneTheProgramIsStarted) {
  declareFixture("answer");
  {
    RunningApp first(IN_APP_FIXTURE);
    const std::unique_ptr<bus::Connection> second = bus::Connection::session();
    try {
      // The request has to fail at once while the first owner lives, instead of waiting in line
      // for the name.
      second->requestName(kApp);
      ADD_FAILURE() << "a second owner";
    } catch (const bus::Error& e) {
      EXPECT_EQ(e.name(), bus::kNameTaken);
    }
    // Ends the app without a chance to give up its name, so the bus must notice the closed
    // connection before the call below.
    first.kill();
  }
  // Nothing the bus can start: the declared program is started for the call.
  const ai::IntentResult result = perform(kEcho);
  ASSERT_TRUE(result.value.has_value());
  EXPECT_NE(result.value->properties.at(0).second, std::to_string(::getpid()));
}

TEST_F(InApp, ACallerThatIgnoresItsChildrenStillGetsTheAnswerAtOnce) {
  declareFixture("answer");
  struct sigaction ignore {
  }, previous{};
  // With SIGCHLD ignored the kernel reaps children by itself, and waiting for one then fails with
  // ECHILD. The hand-over must therefore cope without an exit status.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  const auto started = std::chrono::steady_clock::now();
  std::optional<ai::IntentResult> result;
  // An exception must not leave the test here, because the old signal action still has to be
  // restored below; the setting is process-wide and would affect later tests.
  EXPECT_NO_THROW(result = perform(kEcho, std::chrono::seconds(5)));
  const auto took = std::chrono::steady_clock::now() - started;
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_TRUE(result && result->value) << "answered";
  // One second below the timeout of five, so an answer that is held back until the timeout fails
  // the check.
  EXPECT_LT(took, std::chrono::seconds(4)) << "not held until the timeout";
}

TEST_F(InApp, TheHandOverLeavesNoDescriptorOpen) {
  // Taken before the call, after the fixture's members are set up, so what they hold open is in
  // both sets and just the hand-over's own pipes or files could make a difference.
  const std::set<int> before = testing::openDescriptors();
  declareFixture("answer");
  perform(kEcho);
  EXPECT_EQ(testing::openDescriptors(), before) << "the hand-over leaves no descriptor open behind it";
}

}  // namespace
}  // namespace wexl
