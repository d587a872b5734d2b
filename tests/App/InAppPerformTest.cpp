// The App Intents runtime performing intents in the `wexl` app's own process: the app declared as a
// program that answers one call, started for each, against its own control and state.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fcntl.h>

#include <filesystem>
#include <string>

#include <AppIntents/InApp.h>
#include <AppIntents/Runner.h>
#include <Bus/Bus.h>
#include <Foundation/Error.h>
#include <Foundation/UserDefaults.h>

#include "Shared/TunnelStatus.h"
#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/WexlSystem.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"
#include "support/WexlCommand.h"

// Calls go out through `perform`, which finds the app by a JSON declaration in a temporary data
// home or by the socket of a running `serve`, so the work happens in another process. The tests
// then read the status record and the published glance in their own process: the two sides meet in
// the app group container, which the child finds through the inherited environment. The
// declaration has to be in place before a call, and `serve` has to have its socket up before it
// can take one.
extern char** environ;

namespace wexl {
namespace {

using testing::ScopedEnv;
using testing::TemporaryDirectory;

class InAppPerform : public ::testing::Test {
 protected:
  // By default a call starts `wexl intents perform`; a test that needs another declaration calls
  // `declare` again before performing.
  void SetUp() override { declare(R"(["intents", "perform"])"); }
  // `arguments` is pasted in as JSON, so it must be a whole array with its brackets and quotes.
  // The file is named after the app identifier, so a second call replaces the first declaration
  // instead of adding one.
  void declare(const std::string& arguments) {
    const std::string dir = data_.path() + "/app-intents/apps";
    std::filesystem::create_directories(dir);
    testing::writeFile(dir + "/" + std::string(WexlSystem::appIdentifier) + ".json",
                       std::string(R"({"program": ")") + WEXL_PROGRAM + R"(", "arguments": )" + arguments + "}");
  }

  static ai::IntentResult perform(const ai::IntentCall& call) {
    return ai::performInApp(call, ai::InAppOptions{.appIdentifier = std::string(WexlSystem::appIdentifier)});
  }
  // No snapshot counts as off here, so a check for off is only telling after an earlier check has
  // seen the session running.
  TunnelStatus::Phase statusPhase() const {
    const TunnelStatus::Store::Report report = TunnelStatus::shared()->report();
    return report.snapshot() ? report.snapshot()->phase : TunnelStatus::Phase::off;
  }
  ConnectionGlance::Phase glancePhase() const { return ConnectionGlance::current().get().phase; }

  testing::AppGroupRoot root_;
  TemporaryDirectory data_;
  TemporaryDirectory none_;
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path()};
  ScopedEnv dataDirs_{"XDG_DATA_DIRS", none_.path()};
  TemporaryDirectory runtime_;
  ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR", runtime_.path()};
  // No session bus unless a test makes one: the program is started for each call.
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "disabled:"};
};

TEST_F(InAppPerform, TheConnectionSwitchConnectsAndDisconnectsTheAppInItsOwnProcess) {
  // The unknown phase at the start shows that the later on was published by the performed intent
  // and was not left from before.
  ASSERT_EQ(glancePhase(), ConnectionGlance::Phase::unknown) << "nothing written yet";
  EXPECT_TRUE(perform({.type = "SetConnectionIntent", .parameters = {{"value", "true"}}}).isEmpty());
  EXPECT_EQ(statusPhase(), TunnelStatus::Phase::running);
  EXPECT_EQ(glancePhase(), ConnectionGlance::Phase::on);

  // The in-app variant the widgets of earlier systems run, performed the same way.
  EXPECT_TRUE(perform({.type = "SetConnectionInAppIntent", .parameters = {{"value", "false"}}}).isEmpty());
  EXPECT_EQ(statusPhase(), TunnelStatus::Phase::off);
  EXPECT_EQ(glancePhase(), ConnectionGlance::Phase::off);
}

TEST_F(InAppPerform, AResultAndTheAppsErrorsComeBackAsTheAppGaveThem) {
  ASSERT_TRUE(perform({.type = "SetConnectionIntent", .parameters = {{"value", "true"}}}).isEmpty());
  const ai::IntentResult status = perform({.type = "GetConnectionStatusIntent", .parameters = {}});
  ASSERT_TRUE(status.dialog.has_value());
  ASSERT_TRUE(status.value.has_value());
  bool connected = false;
  // Looks through all the properties, so that their order and any others beside Connected don't
  // matter.
  for (const auto& [title, value] : status.value->properties) connected |= title == "Connected" && value == "Yes";
  EXPECT_TRUE(connected) << ai::describe(status);
  // What `wexl intents run` prints of the same intent, in this process.
  const testing::CommandRun run = testing::runWexl({"intents", "run", "GetConnectionStatusIntent"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Only the first line is the dialog; the command prints more below it, which the result carries
  // in other fields.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), *status.dialog);

  // The intent's own refusal, before the app's control is called.
  try {
    // The proxy's identifier has its group before the newline, here Proxy, while the group given
    // is Auto, and the mismatch is what the intent refuses.
    perform({.type = "SelectProxyInAppIntent",
             .parameters = {{"group", "Auto"}, {"proxy", "Proxy\n\U0001F1EF\U0001F1F5 Tokyo"}}});
    ADD_FAILURE() << "a proxy of another group was chosen";
  } catch (const ai::InAppError& e) {
    EXPECT_EQ(e.reason(), ai::InAppError::Reason::failed);
    EXPECT_NE(std::string(e.what()).find("isn't one of Auto's proxies."), std::string::npos) << e.what();
  }
  // A bad value comes back as its own exception type, not as an `InAppError`, so callers can tell
  // a wrong parameter from an intent that failed.
  EXPECT_THROW(perform({.type = "SetModeIntent", .parameters = {{"mode", "sideways"}}}), ai::ParameterError);
  try {
    perform({.type = "ConnectionControlConfiguration", .parameters = {}});
    ADD_FAILURE() << "an intent the app does not have was performed";
  } catch (const ai::InAppError& e) {
    // `refused` means the app would not take the call at all; `failed`, above, means that the
    // intent was taken and ended in an error.
    EXPECT_EQ(e.reason(), ai::InAppError::Reason::refused) << e.what();
  }
}

TEST_F(InAppPerform, ARunningServeTakesTheCallsItself) {
  // Started for a call, this declaration would only print its usage: the answers come from `serve`.
  declare(R"(["--no-such-option"])");
  EXPECT_THROW(perform({.type = "GetConnectionStatusIntent", .parameters = {}}), ai::InAppError);

  const testing::PrivateBus bus;
  const std::string out = runtime_.path() + "/serve.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char* argv[] = {WEXL_PROGRAM, "serve", "--interval", "0.5", nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, WEXL_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // A failed check below must not leave the server running (it would hold the test's output open).
  struct Reaper {
    pid_t& pid;
    ~Reaper() {
      if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  // The name is taken only once everything it offers is there: a call made as soon as it is owned works.
  const std::unique_ptr<bus::Connection> look = bus::Connection::session();
  EXPECT_TRUE(testing::waitUntil([&] { return look->ownerOf(WexlSystem::appIdentifier).has_value(); }))
      << testing::readFile(out);
  EXPECT_EQ(look->credentialsOf(std::string(WexlSystem::appIdentifier)).pid, pid);

  EXPECT_TRUE(perform({.type = "SetConnectionIntent", .parameters = {{"value", "true"}}}).isEmpty());
  EXPECT_EQ(statusPhase(), TunnelStatus::Phase::running);
  EXPECT_EQ(glancePhase(), ConnectionGlance::Phase::on);
  EXPECT_THROW(perform({.type = "SetModeIntent", .parameters = {{"mode", "sideways"}}}), ai::ParameterError);
  EXPECT_TRUE(perform({.type = "SetConnectionInAppIntent", .parameters = {{"value", "false"}}}).isEmpty());
  EXPECT_EQ(glancePhase(), ConnectionGlance::Phase::off);

  ::kill(pid, SIGTERM);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(testing::readFile(out).find("the app's service co.vek.wexl on the session bus"), std::string::npos)
      << testing::readFile(out);
  EXPECT_FALSE(look->ownerOf(WexlSystem::appIdentifier).has_value()) << "let go when serve ends";
}

TEST_F(InAppPerform, TheBuildTreesDeclarationReachesTheBuiltApp) {
  std::filesystem::remove_all(data_.path() + "/app-intents");
  ScopedEnv dirs("XDG_DATA_DIRS", WEXL_BUILD_SHARE);
  // The fixture's declaration was removed first because the data home takes precedence over the
  // data directories and would hide the one under test.
  EXPECT_EQ(ai::findAppDeclaration(WexlSystem::appIdentifier).program, WEXL_PROGRAM);
  EXPECT_TRUE(perform({.type = "SetConnectionIntent", .parameters = {{"value", "true"}}}).isEmpty());
  EXPECT_EQ(glancePhase(), ConnectionGlance::Phase::on);
}

TEST_F(InAppPerform, TheEntryTheRuntimeUsesIsHiddenButHasHelp) {
  const testing::CommandRun help = testing::runWexl({"intents", "perform", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("standard input"), std::string::npos) << help.out;
  EXPECT_EQ(testing::runWexl({"intents", "--help"}).out.find("perform"), std::string::npos);
  // A request that is none is answered, not crashed on.
  const testing::CommandRun bad = testing::runWexl({"intents", "perform"}, "hello");
  // The error travels in the JSON answer, so the exit status stays 0 even for input that is no
  // request.
  EXPECT_EQ(bad.status, 0);
  EXPECT_NE(bad.out.find(R"("error":{"kind":"failed")"), std::string::npos) << bad.out;
}

}  // namespace
}  // namespace wexl
