// Copying shared files into an outbox folder, beside cp copying the same files in the same run.
//
// The data: 200 files of 1 MiB and one of 512 MiB, all in one file system with the outbox (under $TMPDIR
// or /tmp). Each iteration copies them twice, each file shared as its own item with TailnetOutbox::copy,
// and with one /bin/cp run given all of them, alternating which goes first; the copies are removed
// before the next iteration. Prints the medians and their ratio at the end and exits non-zero when the
// copies differ from the originals or the outbox takes more than 1.2 times as long as cp.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <Foundation/URL.h>

#include "MedianReporter.h"
#include "Shared/TailnetOutbox.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using wexl::TailnetOutbox;

constexpr int kSmallFiles = 200;
constexpr std::size_t kSmallSize = std::size_t{1} << 20;
constexpr std::size_t kLargeSize = std::size_t{512} << 20;

// Bytes that no file system can store as holes or compress away.
void writeRandomFile(const std::string& path, std::size_t size, std::mt19937_64& random) {
  std::vector<std::uint64_t> block((std::size_t{1} << 20) / sizeof(std::uint64_t));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t done = 0; done < size;) {
    for (std::uint64_t& word : block) word = random();
    const std::size_t n = std::min(size - done, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

struct Fixture {
  std::string root;
  std::vector<std::string> sources;

  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/wexl-bench.XXXXXX";
    root = ::mkdtemp(pattern.data());
    ::setenv("APP_GROUP_CONTAINERS", (root + "/containers").c_str(), 1);
    fs::create_directories(root + "/sources");
    std::mt19937_64 random(20261218);
    for (int i = 0; i < kSmallFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/sources/photo-%03d.jpg", i);
      sources.push_back(root + name);
      writeRandomFile(sources.back(), kSmallSize, random);
    }
    sources.push_back(root + "/sources/video.mov");
    writeRandomFile(sources.back(), kLargeSize, random);
  }
  ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

using Clock = std::chrono::steady_clock;

// Every source shared as its own item into one share folder; the folder.
std::string outboxCopy() {
  const fnd::URL folder = TailnetOutbox::makeFolder();
  for (const std::string& source : fixture().sources) TailnetOutbox::copy(fnd::URL::fileURL(source), folder);
  return folder.path();
}

// One /bin/cp run with every source, into `folder`; whether it succeeded.
bool cpCopy(const std::string& folder) {
  std::vector<std::string> args = {"cp", "--"};
  args.insert(args.end(), fixture().sources.begin(), fixture().sources.end());
  args.push_back(folder + "/");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/cp", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Both copies in one iteration, the order alternating; the figure named by `timeCp` is reported.
void interleaved(benchmark::State& state, bool timeCp) {
  Fixture& f = fixture();
  bool cpFirst = timeCp;
  int round = 0;
  for (auto _ : state) {
    const std::string cpFolder = f.root + "/cp-" + std::to_string(round++);
    fs::create_directory(cpFolder);
    Clock::duration cpTime{}, outboxTime{};
    std::string outboxFolder;
    for (int pass = 0; pass < 2; ++pass) {
      const bool runCp = (pass == 0) == cpFirst;
      const auto start = Clock::now();
      if (runCp) {
        if (!cpCopy(cpFolder)) state.SkipWithError("cp failed");
      } else {
        try {
          outboxFolder = outboxCopy();
        } catch (const std::exception& e) {
          state.SkipWithError(e.what());
        }
      }
      (runCp ? cpTime : outboxTime) = Clock::now() - start;
    }
    cpFirst = !cpFirst;
    state.SetIterationTime(std::chrono::duration<double>(timeCp ? cpTime : outboxTime).count());
    fs::remove_all(cpFolder);
    if (!outboxFolder.empty()) fs::remove_all(outboxFolder);
  }
}

void BM_OutboxCopy(benchmark::State& state) {
  interleaved(state, false);
}
void BM_CpBaseline(benchmark::State& state) {
  interleaved(state, true);
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_OutboxCopy)->Repetitions(kRepetitions)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpBaseline)->Repetitions(kRepetitions)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    if (x.gcount() == 0) return true;
  }
}

// One outbox copy of everything, compared byte for byte with the originals.
bool copiesMatch() {
  const std::string folder = outboxCopy();
  bool same = true;
  for (const std::string& source : fixture().sources) {
    same = same && sameBytes(source, folder + "/" + fs::path(source).filename().string());
  }
  fs::remove_all(folder);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (!copiesMatch()) {
    std::fprintf(stderr, "the outbox copies differ from the originals\n");
    return 1;
  }
  wexl::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto m = reporter.medians;
  if (!m.count("BM_OutboxCopy") || !m.count("BM_CpBaseline")) return 0;  // a filter left one out
  const double ratio = m["BM_OutboxCopy"] / m["BM_CpBaseline"];
  std::printf("\nmedian %d x 1 MiB + 512 MiB  TailnetOutbox::copy %8.1f ms  cp %8.1f ms  ratio %.2f (target <= 1.20)\n",
              kSmallFiles, m["BM_OutboxCopy"], m["BM_CpBaseline"], ratio);
  return ratio <= 1.2 ? 0 : 1;
}
