// The running app's side on the session bus: every caller served in turn, and a caller with too many
// calls waiting told so before anything of the call is performed.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <AppIntents/InApp.h>
#include <AppIntents/Registry.h>
#include <Bus/Bus.h>

#include "support/PrivateBus.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

// Runs an in-app service inside the test process and calls it over a private session bus, to check
// how one worker is shared between callers. Service owns a thread with its own connection and
// offers two intents: one counts its performances, the other holds the worker until the gate
// opens. A test blocks the worker, lets calls pile up to a known number, then opens the gate and
// compares the answers. The counter and the gate are globals shared between threads, so SetUp
// resets them before a test creates its Service.
constexpr const char* kApp = "com.example.service";

// Atomic because the service performs intents on its side while the test thread reads the count.
std::atomic<int> counted{0};

// Each performance counts once, and says which it was.
struct CountIntent : ai::AnyIntent {
  static ai::IntentInfo typeInfo() {
    ai::IntentInfo info{.typeName = "CountIntent", .title = "Count"};
    info.allowedExecutionTargets = std::set{ai::ExecutionTarget::main};
    info.make = [] { return std::make_unique<CountIntent>(); };
    return info;
  }
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override { return {.dialog = std::to_string(++counted)}; }
};

// Holds its worker until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool entered = false;
} gate;

struct GateIntent : ai::AnyIntent {
  static ai::IntentInfo typeInfo() {
    ai::IntentInfo info{.typeName = "GateIntent", .title = "Gate"};
    info.allowedExecutionTargets = std::set{ai::ExecutionTarget::main};
    info.make = [] { return std::make_unique<GateIntent>(); };
    return info;
  }
  ai::IntentInfo info() const override { return typeInfo(); }
  // The wait releases the mutex, so a test can see `entered` and open the gate while the worker is
  // held here. If the gate is already open the predicate lets the call straight through.
  ai::IntentResult perform() override {
    std::unique_lock lock(gate.mutex);
    gate.entered = true;
    gate.changed.notify_all();
    gate.changed.wait(lock, [] { return gate.open; });
    return {.dialog = "through"};
  }
};

// The service on a thread of its own, one worker, as the app runs it.
class Service {
 public:
  explicit Service(ai::InAppService::Options options) {
    registry_.add<CountIntent>();
    registry_.add<GateIntent>();
    // `options` is captured by copy, since the thread goes on running after the constructor's
    // parameter is gone.
    thread_ = std::thread([this, options] {
      auto connection = bus::Connection::session();
      std::optional<ai::InAppService> service;
      // The service exists before the name is requested, so a caller that finds the name owned
      // also finds the service behind it. `service_` is stored last and the constructor waits for
      // it, so a test's calls come after both steps.
      service.emplace(*connection, registry_, kApp, options);
      connection->requestName(kApp);
      service_ = &*service;
      while (!stop_) connection->waitAndProcess(10ms);
      // The service was built on this connection, so it must go first; the connection is then
      // processed once more before it closes.
      service.reset();
      connection->process();
    });
    testing::waitUntil([&] { return service_.load() != nullptr; });
  }
  ~Service() {
    {
      // The gate opens before the join, because a worker still waiting in GateIntent would never
      // finish. The timeout test ends with its gate closed and relies on this.
      std::lock_guard lock(gate.mutex);
      gate.open = true;
    }
    gate.changed.notify_all();
    stop_ = true;
    // Joined before the members are destroyed, since the thread uses `registry_`, `service_` and
    // `stop_`.
    thread_.join();
  }
  std::size_t outstanding() const { return service_.load()->outstanding(); }

 private:
  ai::IntentRegistry registry_;
  std::atomic<ai::InAppService*> service_{nullptr};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class InAppServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    counted = 0;
    gate.open = false;
    gate.entered = false;
    // The app is declared as this very program, which is what owns its name here.
    const std::string dir = data_.path() + "/app-intents/apps";
    std::filesystem::create_directories(dir);
    testing::writeFile(dir + "/" + kApp + ".json", "{\"program\": \"" + testing::ownExecutable() + "\"}");
  }

  // Sends `type` from `connection`; its outcome (the dialog, or the error's name) lands in `outcomes`.
  void send(bus::Connection& connection, const std::string& type, std::vector<std::string>& outcomes) {
    // The callback keeps a reference to `outcomes`, so the vector must outlive the answer. It runs
    // when the connection is processed, so a test has to pump the connection to see outcomes. The
    // parameter array is sent empty.
    connection.callAsync(
        kApp, bus::objectPathFor(kApp), ai::inAppInterface(kApp), "Perform",
        [&](bus::Writer& w) { w.add(type).open('a', "(ss)").close(); }, 20s,
        [&outcomes](const bus::Message* reply, const bus::Error* error) {
          if (error) {
            outcomes.push_back(error->name());
            return;
          }
          for (const auto& [key, value] : reply->reader().stringPairs()) {
            if (key == "dialog") outcomes.push_back(value);
          }
        });
    connection.flush();
  }
  void openGateOnce(Service& service, std::size_t waiting) {
    // Waiting for the exact number first makes sure that the calls are queued before the worker is
    // let go; otherwise the order of the answers would depend on timing.
    ASSERT_TRUE(testing::waitUntil([&] { return service.outstanding() == waiting; })) << service.outstanding();
    {
      std::lock_guard lock(gate.mutex);
      gate.open = true;
    }
    gate.changed.notify_all();
  }

  // The directory comes before the variable that takes its path, and on destruction the variable
  // is restored before the directory goes.
  testing::TemporaryDirectory data_;
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path()};
  testing::PrivateBus bus_;
};

TEST_F(InAppServiceTest, CallersAreServedInTurnSoAFloodHoldsNobodyBack) {
  Service service({.workers = 1, .maxPerCaller = 32});
  auto flood = bus::Connection::session();
  auto click = bus::Connection::session();
  std::vector<std::string> flooded, clicked;
  send(*flood, "GateIntent", flooded);
  // Once the gate call is being performed, the calls that follow have to queue behind it.
  ASSERT_TRUE(testing::waitUntil([&] {
    std::lock_guard lock(gate.mutex);
    return gate.entered;
  }));
  for (int i = 0; i < 20; ++i) send(*flood, "CountIntent", flooded);
  // 21 is the held call plus the 20 counts. Two connections have no order between them, so the
  // click is sent only after the flood is known to have arrived.
  ASSERT_TRUE(testing::waitUntil([&] { return service.outstanding() == 21; }));
  send(*click, "CountIntent", clicked);
  openGateOnce(service, 22);
  ASSERT_TRUE(testing::waitUntil([&] {
    flood->waitAndProcess(5ms);
    click->waitAndProcess(5ms);
    return flooded.size() == 21 && clicked.size() == 1;
  }));
  // The flood's first waiting call, then the click: not behind the other nineteen.
  EXPECT_EQ(clicked, std::vector<std::string>{"2"});
  // With turns taken, the counts run: flood 1, click 2, then flood 3 to 21. A plain queue would
  // have given the click 21.
  EXPECT_EQ(flooded.at(0), "through");
  EXPECT_EQ(flooded.at(1), "1");
  EXPECT_EQ(flooded.back(), "21");
}

TEST_F(InAppServiceTest, ACallReportedBusyWasNotPerformed) {
  Service service({.workers = 1, .maxPerCaller = 2});
  // The calls go from this thread's own connection, as `performInApp` makes them.
  bus::Connection& connection = *bus::Connection::sessionForThisThread();
  std::vector<std::string> outcomes;
  send(connection, "GateIntent", outcomes);
  send(connection, "CountIntent", outcomes);
  ASSERT_TRUE(testing::waitUntil([&] { return service.outstanding() == 2; }));
  // The held call and one waiting count fill the share of 2, so this third call and the one by
  // `performInApp` below are both turned away.
  send(connection, "CountIntent", outcomes);
  try {
    ai::performInApp({.type = "CountIntent", .parameters = {}}, {.appIdentifier = std::string(kApp)});
    ADD_FAILURE() << "a call beyond the caller's share was taken";
  } catch (const ai::InAppError& e) {
    EXPECT_EQ(e.reason(), ai::InAppError::Reason::busy);
    EXPECT_NE(std::string(e.what()).find("was not performed"), std::string::npos) << e.what();
  }
  openGateOnce(service, 2);
  ASSERT_TRUE(testing::waitUntil([&] {
    connection.waitAndProcess(5ms);
    return outcomes.size() == 3;
  }));
  // The busy answer comes first although its call was sent third, because the other two cannot be
  // answered until the gate opens.
  const std::string busy = ai::inAppErrorName(kApp, ai::InAppError::Reason::busy);
  EXPECT_EQ(outcomes, (std::vector<std::string>{busy, "through", "1"}));
  EXPECT_EQ(counted, 1) << "only the calls answered as performed were";
  // Once its calls are answered the caller is served again.
  EXPECT_EQ(ai::performInApp({.type = "CountIntent", .parameters = {}}, {.appIdentifier = std::string(kApp)}).dialog,
            "2");
}

TEST_F(InAppServiceTest, AnAnswerThatComesTooLateMayStillHaveBeenPerformed) {
  Service service({.workers = 1, .maxPerCaller = 4});
  try {
    // The call has been taken by the time the wait ends, so the error must not promise that
    // nothing happened, unlike the busy error.
    ai::performInApp({.type = "GateIntent", .parameters = {}},
                     {.appIdentifier = std::string(kApp), .timeout = std::chrono::milliseconds(300)});
    ADD_FAILURE() << "answered through a closed gate";
  } catch (const ai::InAppError& e) {
    EXPECT_EQ(e.reason(), ai::InAppError::Reason::timedOut);
    EXPECT_NE(std::string(e.what()).find("may have been performed"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace wexl
