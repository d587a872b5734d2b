// The status file read and the glance computation, each beside the bare system calls it cannot avoid,
// measured in the same run, and current() as widgets call it beside current(in:store:). Prints the median
// ratios at the end and exits non-zero when a target is missed: report() within 1.5x its floor,
// current(in:store:) within 1.5x its floor, current() within 2x current(in:store:).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <Foundation/Clock.h>
#include <Foundation/FileManager.h>
#include <Foundation/UserDefaults.h>

#include "MedianReporter.h"
#include "Shared/TunnelStatus.h"
#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/WexlSystem.h"
#include "bare_reads.h"

namespace {

using wexl::ConnectionGlance;
using wexl::TunnelStatus::Store;

struct Fixture {
  std::string root;
  std::string container;
  std::string statusPath;
  std::string lockPath;
  std::string glancePath;
  std::optional<fnd::UserDefaults> defaults;
  std::optional<Store> store;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wexl-bench.XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("APP_GROUP_CONTAINERS", root.c_str(), 1);
    store = wexl::TunnelStatus::shared();
    defaults = fnd::UserDefaults::suite(wexl::WexlSystem::appGroupID);
    statusPath = store->url().path();
    lockPath = statusPath + ".lock";
    const double now = fnd::Clock::system().now().timeIntervalSinceReferenceDate;
    std::ofstream(statusPath) << R"({"session":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","began":)"
                              << std::to_string(now - 3600) << R"(},"revision":42,"phase":"running","since":)"
                              << std::to_string(now - 3600) << R"(,"at":)" << std::to_string(now + 86400)
                              << R"(,"traffic":{"up":48000000,"down":1310000000}})";
    ConnectionGlance{.phase = ConnectionGlance::Phase::on,
                     .profile = "Home",
                     .mode = wexl::WexlMode::rule,
                     .exit = ConnectionGlance::Exit{"Tokyo", "Proxy"},
                     .tailnetExit = ConnectionGlance::TailnetExit{"nas", true}}
        .publish(*defaults);
    glancePath = defaults->directory() + "/connection-glance";
  }
  ~Fixture() { std::filesystem::remove_all(root); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

using Clock = std::chrono::steady_clock;

// Each pair below measures a figure and its floor in the same iterations, alternating which goes
// first, so that drift on a shared machine touches both alike. The figure named by `timeFloor` is the
// one this benchmark reports.
template <class Floor, class Figure>
void interleaved(benchmark::State& state, bool timeFloor, Floor floor, Figure figure) {
  bool floorFirst = true;
  for (auto _ : state) {
    Clock::duration floorTime{}, figureTime{};
    for (int pass = 0; pass < 2; ++pass) {
      const bool runFloor = (pass == 0) == floorFirst;
      const auto start = Clock::now();
      if (runFloor ? !floor() : !figure()) state.SkipWithError("unexpected result");
      (runFloor ? floorTime : figureTime) = Clock::now() - start;
    }
    floorFirst = !floorFirst;
    state.SetIterationTime(std::chrono::duration<double>(timeFloor ? floorTime : figureTime).count());
  }
}

bool bareStatusRead() {
  Fixture& f = fixture();
  char buffer[4096];
  const long n = bare_status_read(f.lockPath.c_str(), f.statusPath.c_str(), buffer, sizeof buffer);
  benchmark::DoNotOptimize(buffer);
  return n > 0;
}

bool bareCurrent() {
  Fixture& f = fixture();
  char value[4096];
  const long n = bare_value_read(f.glancePath.c_str(), value, sizeof value);
  benchmark::DoNotOptimize(value);
  return n > 0 && bareStatusRead();
}

bool report() {
  Store::Report report = fixture().store->report();
  benchmark::DoNotOptimize(report);
  return report.kind() == Store::Report::Case::snapshot;
}

bool currentInStore() {
  Fixture& f = fixture();
  ConnectionGlance glance = ConnectionGlance::current(f.defaults, f.store);
  benchmark::DoNotOptimize(glance);
  return glance.phase == ConnectionGlance::Phase::unknown;  // the record is dated in the future
}

void BM_ReportFloor(benchmark::State& state) {
  interleaved(state, true, bareStatusRead, report);
}
void BM_Report(benchmark::State& state) {
  interleaved(state, false, bareStatusRead, report);
}
void BM_CurrentFloor(benchmark::State& state) {
  interleaved(state, true, bareCurrent, currentInStore);
}
void BM_CurrentInStore(benchmark::State& state) {
  interleaved(state, false, bareCurrent, currentInStore);
}

// current() as widgets call it: container lookups, defaults suite, store, and the hop to the executor,
// beside current(in:store:) with what those found beforehand.
bool current() {
  ConnectionGlance glance = ConnectionGlance::current().get();
  benchmark::DoNotOptimize(glance);
  return glance.phase == ConnectionGlance::Phase::unknown;
}
void BM_CurrentHopFloor(benchmark::State& state) {
  interleaved(state, true, currentInStore, current);
}
void BM_Current(benchmark::State& state) {
  interleaved(state, false, currentInStore, current);
}

// The lookups and current(in:store:) on the caller's thread, without the hop: where current() spends
// its time beyond its floor.
void BM_CurrentLookedUp(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    const std::optional<fnd::URL> container =
        fnd::FileManager::defaultManager().containerURL(wexl::WexlSystem::appGroupID);
    ConnectionGlance glance = ConnectionGlance::current(
        fnd::UserDefaults::suite(wexl::WexlSystem::appGroupID, *container), wexl::TunnelStatus::sharedIn(*container));
    benchmark::DoNotOptimize(glance);
  }
}

// The decode and checks alone, on the same record: the part of report() above its floor.
void BM_DecodeSnapshot(benchmark::State& state) {
  Fixture& f = fixture();
  std::ifstream in(f.statusPath);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    wexl::TunnelStatus::Snapshot s = wexl::TunnelStatus::decodeSnapshot(text);
    benchmark::DoNotOptimize(wexl::TunnelStatus::invalidity(s));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DecodeSnapshot);

constexpr int kRepetitions = 15;

BENCHMARK(BM_ReportFloor)->Repetitions(kRepetitions)->MinTime(0.05)->UseManualTime();
BENCHMARK(BM_Report)->Repetitions(kRepetitions)->MinTime(0.05)->UseManualTime();
BENCHMARK(BM_CurrentFloor)->Repetitions(kRepetitions)->MinTime(0.05)->UseManualTime();
BENCHMARK(BM_CurrentInStore)->Repetitions(kRepetitions)->MinTime(0.05)->UseManualTime();
BENCHMARK(BM_CurrentHopFloor)->Repetitions(kRepetitions)->MinTime(0.05)->UseManualTime();
BENCHMARK(BM_Current)->Repetitions(kRepetitions)->MinTime(0.05)->UseManualTime();
BENCHMARK(BM_CurrentLookedUp)->Repetitions(kRepetitions)->MinTime(0.05);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  wexl::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto m = reporter.medians;
  bool met = true;
  if (m.count("BM_Report") && m.count("BM_CurrentInStore")) {
    const double reportRatio = m["BM_Report"] / m["BM_ReportFloor"];
    const double currentRatio = m["BM_CurrentInStore"] / m["BM_CurrentFloor"];
    std::printf("\nmedian report()            %8.0f ns  floor %8.0f ns  ratio %.2f (target <= 1.50)\n",
                m["BM_Report"], m["BM_ReportFloor"], reportRatio);
    std::printf("median current(in:store:)  %8.0f ns  floor %8.0f ns  ratio %.2f (target <= 1.50)\n",
                m["BM_CurrentInStore"], m["BM_CurrentFloor"], currentRatio);
    met = met && reportRatio <= 1.5 && currentRatio <= 1.5;
  }
  if (m.count("BM_Current") && m.count("BM_CurrentHopFloor")) {
    const double ratio = m["BM_Current"] / m["BM_CurrentHopFloor"];
    std::printf("median current()           %8.0f ns  current(in:store:) %8.0f ns  ratio %.2f (target <= 2.00)\n",
                m["BM_Current"], m["BM_CurrentHopFloor"], ratio);
    if (m.count("BM_CurrentLookedUp")) {
      std::printf("  of which the lookups, without the hop: %8.0f ns\n", m["BM_CurrentLookedUp"]);
    }
    met = met && ratio <= 2;
  }
  return met ? 0 : 1;
}
