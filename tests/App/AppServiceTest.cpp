// The app as the desktop meets it: the session service co.vek.wexl, started by a bus of the test's own
// from the build tree's service file, reached by the widget host's clicks, by links and desktop actions,
// and by the reload signals it sends every widget host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <Bus/Bus.h>

#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/WexlSystem.h"
#include "support/NotificationServer.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TemporaryDirectory;

const std::string kApp(WexlSystem::appIdentifier);
const std::string kPath = "/co/vek/wexl";

// The connection widget's power switch, small, at the host's default text size.
const std::vector<std::string> kClickSwitch = {WIDGET_HOST, "click", "co.vek.wexl.widget.connection", "128", "31"};

class AppService : public ::testing::Test {
 protected:
  explicit AppService(bool otherUsers = false)
      : bus_({.serviceDirectory = testing::buildServiceDirectory(),
              .otherUsers = otherUsers,
              .output = runtime_.path() + "/bus.out"}) {}

  ConnectionGlance::Phase phase() const { return ConnectionGlance::current().get().phase; }
  std::string busOutput() const { return testing::readFile(runtime_.path() + "/bus.out"); }
  // The process that owns the app's name now, or 0.
  pid_t servicePid() {
    if (!look_->ownerOf(kApp)) return 0;
    return look_->credentialsOf(kApp).pid;
  }
  bool serviceIsTheBuiltApp() {
    const pid_t pid = servicePid();
    std::error_code ec;
    return pid > 0 &&
           std::filesystem::equivalent("/proc/" + std::to_string(pid) + "/exe", std::filesystem::path(WEXL_PROGRAM), ec);
  }

  // What activated services and the programs of these tests see; set before the bus starts.
  testing::AppGroupRoot root_;
  TemporaryDirectory data_;
  TemporaryDirectory runtime_;
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path()};
  ScopedEnv dataDirs_{"XDG_DATA_DIRS", WEXL_BUILD_SHARE};
  ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR", runtime_.path()};
  ScopedEnv plugin_{"WIDGET_PLUGIN", std::nullopt};
  ScopedEnv opener_{"URL_OPENER", "/bin/true"};
  testing::PrivateBus bus_;
  std::unique_ptr<bus::Connection> look_ = bus::Connection::session();
};

TEST_F(AppService, AClickOnTheWidgetConnectsThroughTheAppTheBusStarted) {
  ASSERT_EQ(servicePid(), 0) << "nothing runs yet";
  const testing::ProgramResult click = testing::runProgram(kClickSwitch);
  ASSERT_EQ(click.exitStatus, 0) << click.err << busOutput();
  EXPECT_NE(click.out.find("Ran SetConnectionIntent"), std::string::npos) << click.out;
  EXPECT_EQ(phase(), ConnectionGlance::Phase::on);
  // Performed by the service the bus started, which stays: the connection runs.
  EXPECT_TRUE(serviceIsTheBuiltApp()) << busOutput();
  const pid_t service = servicePid();
  const testing::ProgramResult off = testing::runProgram(kClickSwitch);
  ASSERT_EQ(off.exitStatus, 0) << off.err;
  EXPECT_EQ(phase(), ConnectionGlance::Phase::off);
  EXPECT_EQ(servicePid(), service) << "the same process took the second click";
}

TEST_F(AppService, LinksAndDesktopActionsReachTheRunningApp) {
  look_->startService(kApp, 10s);
  const pid_t service = servicePid();
  ASSERT_GT(service, 0);
  const std::string application = "org.freedesktop.Application";
  const auto noPlatformData = [](bus::Writer& w) { w.open('a', "{sv}").close(); };
  look_->call(kApp, kPath, application, "Open", [&](bus::Writer& w) {
    w.add(std::vector<std::string>{"wexl://proxies?group=Auto"});
    noPlatformData(w);
  }, 20s);
  EXPECT_TRUE(testing::waitUntil([&] { return busOutput().find("opened wexl://proxies?group=Auto") != std::string::npos; }))
      << busOutput();

  look_->call(kApp, kPath, application, "ActivateAction", [&](bus::Writer& w) {
    w.add("connect").open('a', "v").close();
    noPlatformData(w);
  }, 20s);
  EXPECT_EQ(phase(), ConnectionGlance::Phase::on);
  look_->call(kApp, kPath, application, "ActivateAction", [&](bus::Writer& w) {
    w.add("disconnect").open('a', "v").close();
    noPlatformData(w);
  }, 20s);
  EXPECT_EQ(phase(), ConnectionGlance::Phase::off);
  try {
    look_->call(kApp, kPath, application, "ActivateAction", [&](bus::Writer& w) {
      w.add("explode").open('a', "v").close();
      noPlatformData(w);
    }, 20s);
    ADD_FAILURE() << "an action the app does not have ran";
  } catch (const bus::Error& e) {
    EXPECT_NE(std::string(e.what()).find("no action \u201C" "explode\u201D"), std::string::npos) << e.what();
  }
  look_->call(kApp, kPath, application, "Activate", noPlatformData, 20s);
  EXPECT_EQ(servicePid(), service) << "one process took them all";
}

// A surface's click the app refuses is told in a notification, one it performs is not; a share opened
// through the running app tells what became of it.
TEST_F(AppService, ARefusedClickAndASentShareAreNotified) {
  const testing::NotificationServer server(bus_.address());
  const auto intent = [](const char* name, const char* parameter) {
    const testing::ProgramResult run = testing::runProgram({WEXL_PROGRAM, "intents", "run", name, parameter});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
  };
  const auto clickControl = [&] {
    const bus::Message reply = look_->call("co.vek.wexl.WidgetHost", "/co/vek/wexl/WidgetHost", "co.vek.wexl.WidgetHost1",
                                           "ClickControl", [](bus::Writer& w) {
                                             w.add("co.vek.wexl.control.connection")
                                                 .add(std::vector<std::pair<std::string, std::string>>{});
                                           }, 30s);
    bus::Reader r = reply.reader();
    const bool performed = r.boolean();
    return std::make_pair(performed, r.string());
  };
  intent("UseProfileIntent", "profile=New Profile");
  const auto [refused, why] = clickControl();
  ASSERT_FALSE(refused) << why;
  EXPECT_NE(why.find("has no proxies yet"), std::string::npos) << why;
  ASSERT_TRUE(server.waitFor(1)) << busOutput();
  EXPECT_EQ(server.received().at(0).summary.rfind("Could not turn on \u201C", 0), 0u) << server.received().at(0).summary;
  EXPECT_EQ(server.received().at(0).body, why);
  EXPECT_EQ(server.received().at(0).hints.at("desktop-entry"), kApp);

  intent("UseProfileIntent", "profile=Default");
  const auto [performed, said] = clickControl();
  ASSERT_TRUE(performed) << said;
  EXPECT_EQ(phase(), ConnectionGlance::Phase::on);

  const std::string share = "4F1C2E3A-9B8D-4C7E-A1B2-C3D4E5F60718";
  std::filesystem::create_directories(root_.container() + "/tailscale/outbox/" + share);
  testing::writeFile(root_.container() + "/tailscale/outbox/" + share + "/notes.txt", "notes");
  look_->call(kApp, kPath, "org.freedesktop.Application", "Open", [&](bus::Writer& w) {
    w.add(std::vector<std::string>{"wexl://send?folder=" + share});
    w.open('a', "{sv}").close();
  }, 20s);
  ASSERT_TRUE(server.waitFor(2)) << busOutput();
  const std::vector<testing::ReceivedNotification> got = server.received();
  ASSERT_EQ(got.size(), 2u) << "the click that connected said nothing";
  EXPECT_EQ(got[1].appName, "Wexl");
  EXPECT_EQ(got[1].summary.rfind("Sent 1 file to ", 0), 0u) << got[1].summary;
}

TEST_F(AppService, TheDesktopsOwnToolsSeeItsInterfaces) {
  look_->startService(kApp, 10s);
  const testing::ProgramResult introspect = testing::runProgram(
      {"/usr/bin/gdbus", "introspect", "--session", "--dest", kApp, "--object-path", kPath});
  ASSERT_EQ(introspect.exitStatus, 0) << introspect.err;
  for (const char* part : {"interface co.vek.wexl.Intents1", "Perform(in  s type,", "interface org.freedesktop.Application",
                           "Open(in  as uris,", "ActivateAction(in  s action_name,"}) {
    EXPECT_NE(introspect.out.find(part), std::string::npos) << part << " in\n" << introspect.out;
  }
  // And a call from them is performed in the app.
  const testing::ProgramResult status = testing::runProgram(
      {"/usr/bin/gdbus", "call", "--session", "--dest", kApp, "--object-path", kPath, "--method",
       "co.vek.wexl.Intents1.Perform", "GetConnectionStatusIntent", "[]"});
  ASSERT_EQ(status.exitStatus, 0) << status.err;
  EXPECT_NE(status.out.find("'dialog'"), std::string::npos) << status.out;
}

TEST_F(AppService, AReloadFromTheAppReachesEveryHost) {
  // Two widget hosts watching, a connect made by the command line in a process of its own.
  struct Watch {
    explicit Watch(const std::string& out) : out(out) {
      const std::vector<std::string> args = {WIDGET_HOST, "watch", "co.vek.wexl.widget.connection", "--json"};
      pid = ::fork();
      if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
    }
    ~Watch() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::string said() const { return testing::readFile(out); }
    std::string out;
    pid_t pid;
  };
  const Watch first(runtime_.path() + "/first.out"), second(runtime_.path() + "/second.out");
  for (const Watch* w : {&first, &second}) {
    ASSERT_TRUE(testing::waitUntil([&] { return w->said().find("first timeline") != std::string::npos; }));
  }
  const testing::ProgramResult connect = testing::runProgram({WEXL_PROGRAM, "intents", "run", "ConnectIntent"});
  ASSERT_EQ(connect.exitStatus, 0) << connect.err;
  for (const Watch* w : {&first, &second}) {
    EXPECT_TRUE(testing::waitUntil([&] { return w->said().find("\"reason\":\"reload requested\"") != std::string::npos; }))
        << w->said();
  }
  // The connection made by the command line is kept fresh by the service it started.
  EXPECT_TRUE(testing::waitUntil([&] { return serviceIsTheBuiltApp(); })) << busOutput();
}

TEST_F(AppService, StalledCallersAndAFloodHoldNoClickBack) {
  look_->startService(kApp, 10s);
  // Five connections to the bus that never finish saying hello, and five callers that never read their
  // answers.
  const std::string address = bus_.address();
  const std::string path = address.substr(address.find("path=") + 5, address.find(',') - address.find("path=") - 5);
  std::vector<int> stalled;
  for (int i = 0; i < 5; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    (void)::send(fd, "\0AUTH EXT", 9, MSG_NOSIGNAL);
    stalled.push_back(fd);
  }
  const auto perform = [](bus::Connection& c, const char* type, std::function<void(const bus::Message*, const bus::Error*)> done) {
    c.callAsync(kApp, kPath, "co.vek.wexl.Intents1", "Perform",
                [&](bus::Writer& w) { w.add(type).open('a', "(ss)").close(); }, 60s, std::move(done));
    c.flush();
  };
  std::vector<std::unique_ptr<bus::Connection>> silent;
  for (int i = 0; i < 5; ++i) {
    silent.push_back(bus::Connection::session());
    perform(*silent.back(), "GetConnectionStatusIntent", [](const bus::Message*, const bus::Error*) {});
  }
  // And one caller with two thousand calls at once.
  std::unique_ptr<bus::Connection> flood = bus::Connection::session();
  std::size_t answered = 0, busy = 0, other = 0;
  for (int i = 0; i < 2000; ++i) {
    perform(*flood, "GetConnectionStatusIntent", [&](const bus::Message* reply, const bus::Error* error) {
      ++answered;
      if (error != nullptr) ++(error->name() == "co.vek.wexl.Intents1.Error.Busy" ? busy : other);
      (void)reply;
    });
  }
  const auto started = std::chrono::steady_clock::now();
  const testing::ProgramResult click = testing::runProgram(kClickSwitch);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(click.exitStatus, 0) << click.err;
  EXPECT_EQ(phase(), ConnectionGlance::Phase::on);
  // A guard against being held behind the others (which took 5 s and more), not a measurement.
  EXPECT_LT(took, 4s);
  ASSERT_TRUE(testing::waitUntil([&] {
    flood->waitAndProcess(10ms);
    return answered == 2000;
  }, 60s));
  EXPECT_EQ(other, 0u) << "every call was performed, or refused as not performed";
  EXPECT_GT(busy, 0u) << "a caller's share is bounded";
  for (int fd : stalled) ::close(fd);
}

// `wexl serve --idle-exit`, as a bus starts it: it ends once the connection is off and nothing has been
// asked of it for that long, and not while a connection runs.
TEST_F(AppService, AnIdleServiceEndsButNotWhileAConnectionRuns) {
  const auto serve = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string out = runtime_.path() + "/serve.out";
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      ::execl(WEXL_PROGRAM, WEXL_PROGRAM, "serve", "--interval", "0.2", "--idle-exit", "1", nullptr);
      ::_exit(127);
    }
    EXPECT_TRUE(testing::waitUntil([&] { return servicePid() == pid; }));
    return pid;
  };
  const auto endsWithin = [](pid_t pid, std::chrono::seconds limit) {
    int status = -1;
    const bool ended = testing::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit, 20ms);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(endsWithin(serve(), 10s)) << "off and idle";
  EXPECT_NE(testing::readFile(runtime_.path() + "/serve.out").find("wexl serve: idle, stopped"), std::string::npos);

  const pid_t running = serve();
  ASSERT_EQ(testing::runProgram(kClickSwitch).exitStatus, 0);
  ASSERT_EQ(phase(), ConnectionGlance::Phase::on);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(::waitpid(running, nullptr, WNOHANG), 0) << "it stays while the connection runs";
  ASSERT_EQ(testing::runProgram(kClickSwitch).exitStatus, 0);
  EXPECT_TRUE(endsWithin(running, 10s)) << "off again, it ends within its idle time";
}

class AppServiceOfOneUser : public AppService {
 protected:
  AppServiceOfOneUser() : AppService(true) {}
};

TEST_F(AppServiceOfOneUser, ACallerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
  look_->startService(kApp, 10s);
  const testing::ProgramResult intruder = testing::runProgram(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/gdbus", "call", "--session",
       "--dest", kApp, "--object-path", kPath, "--method", "co.vek.wexl.Intents1.Perform", "SetConnectionIntent",
       "[('value', 'true')]"});
  EXPECT_NE(intruder.exitStatus, 0);
  EXPECT_NE(intruder.err.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << intruder.err;
  EXPECT_NE(phase(), ConnectionGlance::Phase::on) << "nothing was performed";
}

}  // namespace
}  // namespace wexl
