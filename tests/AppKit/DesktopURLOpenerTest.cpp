// Links reach the app that declares their scheme: on the session bus through
// org.freedesktop.Application.Open on the app's name, without a bus through the app's declared program,
// and only when neither is there through xdg-open. Each failure says in words what was tried.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Bus/Bus.h>

#include "AppKit/AppDeclaration.h"
#include "AppKit/Workspace.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wexl::testing::ScopedEnv;
using wexl::testing::TemporaryDirectory;

constexpr const char* kApp = "com.example.Viewer";

// Writes its arguments, one per line, to $WEXL_RECORD/<its own name>; exits with $WEXL_EXIT.
constexpr char kRecorder[] = R"(#!/bin/sh
printf '%s\n' "$@" > "$WEXL_RECORD/${0##*/}"
exit "${WEXL_EXIT:-0}"
)";

fnd::URL url(std::string_view text) {
  std::optional<fnd::URL> parsed = fnd::URL::fromString(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(fnd::URL::fileURL("/"));
}

class DesktopURLOpener : public ::testing::Test {
 protected:
  DesktopURLOpener() {
    for (const char* dir : {"home", "system", "bin", "record"}) fs::create_directory(root_.path() + "/" + dir);
    const char* path = std::getenv("PATH");
    searchPath_.emplace("PATH", bin() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    installRecorder("xdg-open");
  }

  std::string bin() const { return root_.path() + "/bin"; }
  std::string home() const { return root_.path() + "/home"; }
  std::string system() const { return root_.path() + "/system"; }

  std::string installRecorder(const std::string& name) {
    const std::string path = bin() + "/" + name;
    wexl::testing::writeFile(path, kRecorder);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Declares `identifier` in the data directory `dir` with the JSON members `members` after "program".
  std::string declare(const std::string& dir, const std::string& identifier, const std::string& program,
                      const std::string& members, mode_t mode = 0644) {
    fs::create_directories(dir + "/app-intents/apps");
    const std::string path = dir + "/app-intents/apps/" + identifier + ".json";
    wexl::testing::writeFile(path, "{\"program\": \"" + program + "\"" + members + "}");
    ::chmod(path.c_str(), mode);
    return path;
  }

  // The arguments the recorder named `name` got; none when it did not run.
  std::optional<std::vector<std::string>> recorded(const std::string& name) const {
    const std::string path = root_.path() + "/record/" + name;
    if (!fs::exists(path)) return std::nullopt;
    std::istringstream lines(wexl::testing::readFile(path));
    std::vector<std::string> arguments;
    for (std::string line; std::getline(lines, line);) arguments.push_back(line);
    return arguments;
  }
  void forget() const {
    fs::remove_all(root_.path() + "/record");
    fs::create_directory(root_.path() + "/record");
  }

  TemporaryDirectory root_;
  ScopedEnv record_{"WEXL_RECORD", root_.path() + "/record"};
  ScopedEnv exit_{"WEXL_EXIT", std::nullopt};
  ScopedEnv opener_{"URL_OPENER", std::nullopt};
  ScopedEnv dataHome_{"XDG_DATA_HOME", root_.path() + "/home"};
  ScopedEnv dataDirs_{"XDG_DATA_DIRS", root_.path() + "/system"};
  std::optional<ScopedEnv> searchPath_;
};

TEST_F(DesktopURLOpener, TheAppForASchemeIsTheFirstDeclarationOfEachIdentifierThatListsIt) {
  const std::string program = installRecorder("viewer");
  const std::string members = ", \"urlSchemes\": [\"Viewer\", \"view-x\"], \"openArguments\": [\"open\"]";
  const std::string systemFile = declare(system(), kApp, program, members);
  declare(system(), "com.example.Zeta", program, ", \"urlSchemes\": [\"viewer\"]");
  declare(system(), "com.example.Other", program, ", \"urlSchemes\": [\"other\"]");

  // Schemes compare without case; within a directory identifiers go by name; the first directory first.
  EXPECT_EQ(ak::findAppDeclarationForScheme("viewer").file, systemFile);
  EXPECT_EQ(ak::findAppDeclarationForScheme("VIEW-X").identifier, kApp);
  EXPECT_EQ(ak::findAppDeclarationForScheme("viewer").openArguments, std::vector<std::string>{"open"});
  EXPECT_EQ(ak::findAppDeclarationForScheme("other").identifier, "com.example.Other");
  const std::string userFile = declare(home(), "com.example.Zeta", program, ", \"urlSchemes\": [\"viewer\"]");
  EXPECT_EQ(ak::findAppDeclarationForScheme("viewer").file, userFile) << "the user's directory first";
  declare(home(), "com.example.Alpha", program, ", \"urlSchemes\": [\"viewer\"]");
  EXPECT_EQ(ak::findAppDeclarationForScheme("viewer").identifier, "com.example.Alpha");

  // The user's declaration of an identifier hides the system's, schemes and all.
  fs::remove(home() + "/app-intents/apps/com.example.Alpha.json");
  declare(home(), kApp, program, "");
  EXPECT_EQ(ak::findAppDeclarationForScheme("viewer").file, userFile);
  try {
    ak::findAppDeclarationForScheme("view-x");
    ADD_FAILURE() << "the hidden declaration was used";
  } catch (const ak::AppDeclarationError& e) {
    EXPECT_EQ(e.reason(), ak::AppDeclarationError::Reason::notDeclared);
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("No app declares that it opens view-x: links (looked in ", 0), 0u) << what;
    EXPECT_NE(what.find(home() + "/app-intents/apps, " + system() + "/app-intents/apps"), std::string::npos) << what;
  }
}

TEST_F(DesktopURLOpener, ADeclarationThatIsNotSafeIsPassedOverAndSaysWhy) {
  const std::string program = installRecorder("viewer");
  const std::string members = ", \"urlSchemes\": [\"viewer\"], \"openArguments\": [\"open\"]";
  const std::string writable = declare(home(), kApp, program, members, 0666);
  const std::string relative = declare(home(), "com.example.Relative", "bin/viewer", members);
  try {
    ak::findAppDeclarationForScheme("viewer");
    ADD_FAILURE() << "an unsafe declaration was used";
  } catch (const ak::AppDeclarationError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(writable + " can be written by other users"), std::string::npos) << what;
    EXPECT_NE(what.find(relative + " names the program \u201C" "bin/viewer\u201D, which is not an absolute path"),
              std::string::npos)
        << what;
  }
  const std::string safe = declare(system(), "com.example.Safe", program, members);
  EXPECT_EQ(ak::findAppDeclarationForScheme("viewer").file, safe);
  EXPECT_TRUE(ak::DesktopURLOpener().open(url("viewer://item/1")));
  EXPECT_EQ(recorded("viewer"), (std::vector<std::string>{"open", "viewer://item/1"}));
}

// Without a session bus: the declared program opens the link, xdg-open is left alone; the program's
// failure is the app's and says so; an app without a way to open links, or no app at all, leaves it to
// xdg-open; $URL_OPENER, when set, is the one opener.
TEST_F(DesktopURLOpener, WithoutABusTheDeclaredProgramOpensTheLinkAndXdgOpenIsTheLastResort) {
  const ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  const std::string program = installRecorder("viewer");
  const std::string chosen = installRecorder("chosen-opener");
  const fnd::URL link = url("viewer://item/2?a=$(x)&b='c'");
  struct Case {
    const char* what;
    std::optional<std::string> declaration;  // members after "program"; none: not declared
    std::optional<std::string> exitStatus;
    std::optional<std::string> urlOpener;
    const char* ran;  // the recorder that got the link
    std::vector<std::string> arguments;
    std::optional<long> errorCode;
    std::vector<std::string> says;  // in the error's description, in order
  };
  const std::string schemes = ", \"name\": \"Viewer\", \"urlSchemes\": [\"viewer\"]";
  const std::string text = link.absoluteString();
  const Case cases[] = {
      {"declared", schemes + ", \"openArguments\": [\"open\", \"--here\"]", std::nullopt, std::nullopt, "viewer",
       {"open", "--here", text}, std::nullopt, {}},
      {"declared, its program fails", schemes + ", \"openArguments\": [\"open\"]", "1", std::nullopt, "viewer",
       {"open", text}, -10810, {"Viewer could not open " + text + ": " + program + " open exited with status 1."}},
      {"declared without a way to open links", schemes, std::nullopt, std::nullopt, "xdg-open", {text}, std::nullopt, {}},
      {"declared without a way, xdg-open fails", schemes, "4", std::nullopt, "xdg-open", {text}, -10814,
       {"No app could be reached to open " + text + ".", "There is no session bus.",
        "Viewer declares no other way to open links.", "xdg-open, the last resort, exited with status 4."}},
      {"not declared", std::nullopt, std::nullopt, std::nullopt, "xdg-open", {text}, std::nullopt, {}},
      {"not declared, xdg-open fails", std::nullopt, "3", std::nullopt, "xdg-open", {text}, -10814,
       {"No app could be reached to open " + text + ".",
        "There is no session bus, and no app declares that it opens viewer: links (looked in " + home() +
            "/app-intents/apps, " + system() + "/app-intents/apps).",
        "xdg-open, the last resort, exited with status 3."}},
      {"$URL_OPENER chosen", schemes + ", \"openArguments\": [\"open\"]", std::nullopt, chosen, "chosen-opener",
       {text}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    fs::remove_all(home() + "/app-intents");
    if (c.declaration) declare(home(), kApp, program, *c.declaration);
    const ScopedEnv status("WEXL_EXIT", c.exitStatus);
    const ScopedEnv opener("URL_OPENER", c.urlOpener);
    const std::optional<fnd::Error> error = ak::DesktopURLOpener().openReportingError(link);
    EXPECT_EQ(recorded(c.ran), c.arguments);
    for (const char* other : {"viewer", "xdg-open", "chosen-opener"}) {
      if (std::string(other) != c.ran) {
        EXPECT_EQ(recorded(other), std::nullopt) << other << " ran too";
      }
    }
    ASSERT_EQ(error.has_value(), c.errorCode.has_value()) << (error ? error->localizedDescription : "opened");
    if (!error) continue;
    EXPECT_EQ(error->domain, "NSOSStatusErrorDomain");
    EXPECT_EQ(error->code, *c.errorCode);
    std::size_t from = 0;
    for (const std::string& piece : c.says) {
      const std::size_t at = error->localizedDescription.find(piece, from);
      EXPECT_NE(at, std::string::npos) << piece << " in " << error->localizedDescription;
      if (at != std::string::npos) from = at + piece.size();
    }
  }
}

TEST_F(DesktopURLOpener, AProgramThatCannotBeStartedIsNamedWithTheApp) {
  const ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  // A safe, executable file whose interpreter is missing: it passes every check and still cannot start.
  const std::string program = bin() + "/viewer";
  wexl::testing::writeFile(program, "#!" + root_.path() + "/no-such-shell\n");
  ::chmod(program.c_str(), 0755);
  declare(home(), kApp, program, ", \"name\": \"Viewer\", \"urlSchemes\": [\"viewer\"], \"openArguments\": [\"open\"]");
  const std::optional<fnd::Error> error = ak::DesktopURLOpener().openReportingError(url("viewer://x"));
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, fnd::posixError(ENOENT, "Viewer (" + program + ") could not be started to open viewer://x")) << error->localizedDescription;
  EXPECT_EQ(recorded("xdg-open"), std::nullopt) << "the app was found: the opener is not tried behind its back";
}

// A service of the test's own, on a bus of the test's own: it owns the app's name and answers Open with
// success, or with the error it is given.
class ViewerService {
 public:
  ViewerService() {
    thread_ = std::thread([this] {
      auto connection = bus::Connection::session();
      bus::Interface application{.name = "org.freedesktop.Application"};
      application.methods.push_back({.name = "Open", .in = "asa{sv}", .inNames = {"uris", "platform_data"},
                                     .handler = [this](bus::Call& call) {
                                       std::vector<std::string> uris = call.arguments().strings();
                                       std::lock_guard lock(mutex_);
                                       opened_.insert(opened_.end(), uris.begin(), uris.end());
                                       if (refusal_.empty()) {
                                         call.reply();
                                       } else {
                                         call.fail("com.example.Viewer.Error.Refused", refusal_);
                                       }
                                     }});
      const bus::Registration exported =
          connection->exportInterface(bus::objectPathFor(kApp), std::move(application));
      connection->requestName(kApp);
      ready_ = true;
      while (!stop_) connection->waitAndProcess(20ms);
      connection->process();
    });
    wexl::testing::waitUntil([&] { return ready_.load(); });
  }
  ~ViewerService() {
    stop_ = true;
    thread_.join();
  }
  void refuseWith(std::string message) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(message);
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::string refusal_;
  std::atomic<bool> ready_{false}, stop_{false};
  std::thread thread_;
};

// On the session bus the running app takes the link, whatever else is declared; its refusal is the
// error; a name held by a process that is not the declared program gets nothing.
TEST_F(DesktopURLOpener, OnTheBusTheRunningAppTakesTheLinkWhenItIsTheDeclaredProgram) {
  const wexl::testing::PrivateBus bus;
  ViewerService service;
  const std::string members = ", \"name\": \"Viewer\", \"urlSchemes\": [\"viewer\"], \"openArguments\": [\"open\"]";
  // The service runs in this test program: that is the program the declaration must name.
  declare(home(), kApp, wexl::testing::ownExecutable(), members);
  EXPECT_TRUE(ak::DesktopURLOpener().open(url("viewer://first")));
  EXPECT_EQ(service.opened(), std::vector<std::string>{"viewer://first"});
  EXPECT_EQ(recorded("xdg-open"), std::nullopt);

  service.refuseWith("No item 7 here.");
  std::optional<fnd::Error> error = ak::DesktopURLOpener().openReportingError(url("viewer://item/7"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -10810);
  EXPECT_EQ(error->localizedDescription, "Viewer could not open viewer://item/7: No item 7 here.");

  // Declared as another program: the owner of the name is not it.
  const std::string program = installRecorder("viewer");
  declare(home(), kApp, program, members);
  error = ak::DesktopURLOpener().openReportingError(url("viewer://item/8"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -10810);
  EXPECT_EQ(error->localizedDescription, "The owner of " + std::string(kApp) + " on the session bus is not " + program +
                                             "; viewer://item/8 is not handed to it.");
  EXPECT_EQ(service.opened(), (std::vector<std::string>{"viewer://first", "viewer://item/7"}));
  EXPECT_EQ(recorded("viewer"), std::nullopt) << "nor is its program started instead";
}

// A bus that cannot start the app (no service file) is as good as no bus: the declared program opens it.
TEST_F(DesktopURLOpener, ABusThatCannotStartTheAppLeavesTheLinkToItsProgram) {
  const wexl::testing::PrivateBus bus;
  const std::string program = installRecorder("viewer");
  declare(home(), kApp, program, ", \"urlSchemes\": [\"viewer\"], \"openArguments\": [\"open\"]");
  EXPECT_TRUE(ak::DesktopURLOpener().open(url("viewer://item/9")));
  EXPECT_EQ(recorded("viewer"), (std::vector<std::string>{"open", "viewer://item/9"}));
  EXPECT_EQ(recorded("xdg-open"), std::nullopt);
}

}  // namespace
