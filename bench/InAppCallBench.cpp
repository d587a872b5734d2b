// A click's intent performed in the app: over the session bus against the running service `wexl serve`
// (started by the bus), beside the same intent performed in this process against the same app's control,
// measured in the same run; and the way without a session bus, the app started for each call.
//
// The click is the connection switch: SetConnectionIntent, on and off in turn, so that every call does a
// click's whole work (the status record, the glances, the reload signals). The status intent, which
// only looks, shows what the way there and back costs by itself.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <AppIntents/Dependency.h>
#include <AppIntents/InApp.h>
#include <AppIntents/Registry.h>
#include <AppIntents/Runner.h>
#include <Bus/Bus.h>

#include "App/SampleWexl.h"
#include "MedianReporter.h"
#include "WexlIntents/IntentsPackage.h"
#include "WexlIntents/WexlSystem.h"
#include "support/PrivateBus.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
  wexl::testing::TemporaryDirectory root, data, runtime;
  std::optional<wexl::testing::PrivateBus> bus;
  ai::IntentRegistry registry;
  std::optional<ai::IntentInfo> click, look;

  Fixture() {
    ::setenv("APP_GROUP_CONTAINERS", root.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", BUILD_SHARE, 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("XPC_SERVICE_DIR", runtime.path().c_str(), 1);  // no tunnel service here
    bus.emplace(wexl::testing::PrivateBusOptions{.serviceDirectory = wexl::testing::buildServiceDirectory()});
    wexl::WexlIntentsPackage::registerIntents(registry);
    ai::AppDependencyManager::shared().add<wexl::WexlControl>(std::make_shared<wexl::app::SampleWexl>());
    click = registry.find("SetConnectionIntent");
    look = registry.find("GetConnectionStatusIntent");
    // The service runs before the first measured call.
    bus::Connection::sessionForThisThread()->startService(wexl::WexlSystem::appIdentifier, std::chrono::seconds(10));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool on = false;
const char* nextValue() {
  on = !on;
  return on ? "true" : "false";
}

void overTheBus() {
  const ai::IntentResult result = ai::performInApp({.type = "SetConnectionIntent", .parameters = {{"value", nextValue()}}},
                                                   {.appIdentifier = std::string(wexl::WexlSystem::appIdentifier)});
  benchmark::DoNotOptimize(result);
}
void inProcess() {
  const ai::IntentResult result = ai::IntentRunner().run(*fixture().click, {{"value", nextValue()}});
  benchmark::DoNotOptimize(result);
}
void lookOverTheBus() {
  const ai::IntentResult result = ai::performInApp({.type = "GetConnectionStatusIntent", .parameters = {}},
                                                   {.appIdentifier = std::string(wexl::WexlSystem::appIdentifier)});
  benchmark::DoNotOptimize(result);
}
void lookInProcess() {
  const ai::IntentResult result = ai::IntentRunner().run(*fixture().look, {});
  benchmark::DoNotOptimize(result);
}

// Both in the same iterations, in turn first, so that drift on a shared machine touches both alike;
// `timeFloor` says which of them this benchmark reports.
void interleaved(benchmark::State& state, bool timeFloor, void (*floor)(), void (*figure)()) {
  fixture();
  bool floorFirst = true;
  for (auto _ : state) {
    Clock::duration floorTime{}, figureTime{};
    for (int pass = 0; pass < 2; ++pass) {
      const bool runFloor = (pass == 0) == floorFirst;
      const auto start = Clock::now();
      runFloor ? floor() : figure();
      (runFloor ? floorTime : figureTime) += Clock::now() - start;
    }
    floorFirst = !floorFirst;
    state.SetIterationTime(std::chrono::duration<double>(timeFloor ? floorTime : figureTime).count());
  }
}

void BM_ClickInProcess(benchmark::State& state) {
  interleaved(state, true, inProcess, overTheBus);
}
void BM_ClickOverTheBus(benchmark::State& state) {
  interleaved(state, false, inProcess, overTheBus);
}
void BM_LookInProcess(benchmark::State& state) {
  interleaved(state, true, lookInProcess, lookOverTheBus);
}
void BM_LookOverTheBus(benchmark::State& state) {
  interleaved(state, false, lookInProcess, lookOverTheBus);
}

// Without a session bus the runtime starts `wexl intents perform` for the call.
void BM_ClickStartingTheApp(benchmark::State& state) {
  fixture();
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = address != nullptr ? address : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  for (auto _ : state) overTheBus();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
}

constexpr int kRepetitions = 9;
BENCHMARK(BM_ClickInProcess)->Repetitions(kRepetitions)->MinTime(0.2)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClickOverTheBus)->Repetitions(kRepetitions)->MinTime(0.2)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookInProcess)->Repetitions(kRepetitions)->MinTime(0.2)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookOverTheBus)->Repetitions(kRepetitions)->MinTime(0.2)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClickStartingTheApp)->Repetitions(3)->MinTime(0.2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  wexl::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto m = reporter.medians;
  bool met = true;
  if (m.count("BM_ClickOverTheBus") && m.count("BM_ClickInProcess")) {
    const double ratio = m["BM_ClickOverTheBus"] / m["BM_ClickInProcess"];
    std::printf("\nmedian click over the bus   %8.0f us  in process %8.0f us  ratio %.2f (target <= %.1f)\n",
                m["BM_ClickOverTheBus"], m["BM_ClickInProcess"], ratio, TARGET_RATIO);
    met = ratio <= TARGET_RATIO;
    if (m.count("BM_LookOverTheBus") && m.count("BM_LookInProcess")) {
      std::printf("median look over the bus    %8.0f us  in process %8.0f us  ratio %.2f (reported: the way there and back)\n",
                  m["BM_LookOverTheBus"], m["BM_LookInProcess"], m["BM_LookOverTheBus"] / m["BM_LookInProcess"]);
    }
    if (m.count("BM_ClickStartingTheApp")) {
      std::printf("median click starting the app (no session bus) %8.0f us: %.1fx the bus\n",
                  m["BM_ClickStartingTheApp"], m["BM_ClickStartingTheApp"] / m["BM_ClickOverTheBus"]);
    }
  }
  fixture().bus.reset();
  return met ? 0 : 1;
}
