// Finding tailnet devices by name over a very large tailnet, beside the same search done the obvious way
// (every comparison folds both texts with ICU afresh), measured in the same run on the same data.
//
// The same search over the same tailnet with every name in ASCII, beside its floor: a plain byte-wise
// scan of the same names with ASCII case folding and a substring search.
//
// Before timing, all are run on the whole data set for several texts and must give the same devices in
// the same order. Prints the medians and their ratios at the end and exits non-zero when the results
// differ, the search is not at least 5 times faster than the obvious way, or on ASCII names takes more
// than 3 times its floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <Foundation/Locale.h>
#include <Foundation/StringComparison.h>
#include <Foundation/Unicode.h>

#include "MedianReporter.h"
#include "WexlIntents/TailnetEntities.h"
#include "WexlIntents/TailnetFind.h"

namespace {

using wexl::TailnetDeviceEntity;
using wexl::TailnetDeviceQuery;
using wexl::TailnetFind;

constexpr int kDevices = 100'000;
// Found by a handful of devices in the contains pass only: no device is called exactly that.
constexpr const char* kQuery = "PRO-4711";

std::string hex(unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
  return out;
}

// Machine names as people and fleets give them: owners' laptops and phones, a few with letters beyond
// ASCII, numbered servers and runners; six names each with the MagicDNS name, the peer and three addresses.
// With `ascii`, the owners beyond ASCII are spelt without their accents.
std::vector<TailnetDeviceEntity> largeTailnet(bool ascii) {
  static const char* const kOwners[] = {"alex", "sam", "priya", "jonas", "mei", "omar", "lena", "diego", "kofi"};
  static const char* const kAccentedOwners[] = {"zoë", "jürgen", "andré", "françois", "åsa", "łukasz", "josé"};
  static const char* const kPlainOwners[] = {"zoe", "jurgen", "andre", "francois", "asa", "lukasz", "jose"};
  const char* const* kAccented = ascii ? kPlainOwners : kAccentedOwners;
  static const char* const kKinds[] = {"macbook-pro", "macbook-air",    "iphone", "ipad",   "thinkpad",
                                       "pixel",       "surface-laptop", "imac",   "desktop"};
  static const char* const kFleet[] = {"ci-runner",  "build-server", "k8s-node", "db-replica",
                                       "edge-proxy", "gpu-worker",   "nas",      "pihole"};
  static const char* const kSystems[] = {"macOS", "iOS", "iPadOS", "Linux", "Windows", "Android"};
  std::mt19937 random(20261218);
  std::vector<TailnetDeviceEntity> devices;
  devices.reserve(kDevices);
  for (int i = 0; i < kDevices; ++i) {
    const unsigned r = static_cast<unsigned>(random());
    std::string name;
    if (i % 3 == 0) {
      name = kFleet[r % std::size(kFleet)];
      name += "-";
      name += std::to_string(i);
    } else {
      // One owner in thirty has a name beyond ASCII.
      name = r % 30 == 0 ? kAccented[(r >> 8) % std::size(kPlainOwners)] : kOwners[(r >> 8) % std::size(kOwners)];
      name += "-";
      name += kKinds[(r >> 12) % std::size(kKinds)];
      name += "-";
      name += std::to_string(i % 10'000);
    }
    std::string dnsName = name;
    for (char& c : dnsName) {
      if (static_cast<unsigned char>(c) >= 0x80) c = 'x';  // MagicDNS names are ASCII
    }
    dnsName += ".tail3f9c2.ts.net";
    std::string peer = "n";
    peer += hex(r, 8);
    peer += "CNTRL";
    const unsigned b = 64 + (r >> 3) % 64, c = (static_cast<unsigned>(i) >> 8) & 0xff, d = i & 0xff;
    std::string v4 = "100.";
    v4 += std::to_string(b);
    v4 += ".";
    v4 += std::to_string(c);
    v4 += ".";
    v4 += std::to_string(d);
    std::string v6 = "fd7a:115c:a1e0::";
    v6 += hex(b << 8 | c, 4);
    v6 += ":";
    v6 += hex(static_cast<unsigned>(d), 4);
    std::string via = "fd7a:115c:a1e0:b1a:0:";
    via += hex(static_cast<unsigned>(i % 4096), 1);
    via += ":c0a8:";
    via += hex(static_cast<unsigned>(i) & 0xffff, 4);
    devices.emplace_back("acct", std::move(peer), std::move(name), r % 4 != 0, "example.org", std::move(dnsName),
                         std::vector<std::string>{std::move(v4), std::move(v6), std::move(via)},
                         kSystems[(r >> 20) % std::size(kSystems)]);
  }
  return devices;
}

const std::vector<TailnetDeviceEntity>& devices() {
  static const std::vector<TailnetDeviceEntity> all = largeTailnet(false);
  return all;
}

// The same tailnet with every name in ASCII.
const std::vector<TailnetDeviceEntity>& asciiDevices() {
  static const std::vector<TailnetDeviceEntity> all = largeTailnet(true);
  return all;
}

// The same two passes with the plain comparisons: each folds (or sets up a search for) both texts anew.
std::vector<TailnetDeviceEntity> namedTheObviousWay(std::string_view text,
                                                    const std::vector<TailnetDeviceEntity>& items) {
  const std::string_view wanted = fnd::trimmingWhitespaceAndNewlines(text);
  if (wanted.empty()) return {};
  TailnetFind::Names names;
  auto pass = [&](auto&& hit) {
    std::vector<TailnetDeviceEntity> kept;
    for (const TailnetDeviceEntity& item : items) {
      names.clear();
      TailnetDeviceQuery::names(item, names);
      for (std::string_view name : names) {
        if (hit(name)) {
          kept.push_back(item);
          break;
        }
      }
    }
    if (kept.size() > TailnetFind::kLimit) kept.erase(kept.begin() + TailnetFind::kLimit, kept.end());
    return kept;
  };
  std::vector<TailnetDeviceEntity> found =
      pass([&](std::string_view name) { return fnd::caseInsensitiveCompare(name, wanted) == 0; });
  if (!found.empty()) return found;
  return pass([&](std::string_view name) { return fnd::localizedStandardContains(name, wanted); });
}

// What no search can beat on ASCII names: the same two passes over the same names, each a plain byte
// loop with ASCII case folding, the second a substring search (std::string::find, faster here than memmem) in a folded copy. Right for ASCII only.
std::vector<TailnetDeviceEntity> namedByBytes(std::string_view text, const std::vector<TailnetDeviceEntity>& items) {
  const std::string_view wanted = fnd::trimmingWhitespaceAndNewlines(text);
  if (wanted.empty()) return {};
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string needle(wanted);
  for (char& c : needle) c = lower(c);
  TailnetFind::Names names;
  std::string folded;
  auto pass = [&](auto&& hit) {
    std::vector<TailnetDeviceEntity> kept;
    for (const TailnetDeviceEntity& item : items) {
      names.clear();
      TailnetDeviceQuery::names(item, names);
      for (std::string_view name : names) {
        if (hit(name)) {
          kept.push_back(item);
          break;
        }
      }
      if (kept.size() == TailnetFind::kLimit) break;
    }
    return kept;
  };
  std::vector<TailnetDeviceEntity> found = pass([&](std::string_view name) {
    if (name.size() != needle.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (lower(name[i]) != needle[i]) return false;
    }
    return true;
  });
  if (!found.empty()) return found;
  return pass([&](std::string_view name) {
    folded.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) folded[i] = lower(name[i]);
    return folded.find(needle) != std::string::npos;
  });
}

std::vector<TailnetDeviceEntity> named(std::string_view text,
                                       const std::vector<TailnetDeviceEntity>& items = devices()) {
  return TailnetFind::named(text, items, &TailnetDeviceQuery::names);
}

void BM_TailnetFindNamed(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<TailnetDeviceEntity> found = named(kQuery);
    benchmark::DoNotOptimize(found);
  }
}

void BM_TailnetFindNamedASCII(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<TailnetDeviceEntity> found = named(kQuery, asciiDevices());
    benchmark::DoNotOptimize(found);
  }
}

void BM_BytewiseFloorASCII(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<TailnetDeviceEntity> found = namedByBytes(kQuery, asciiDevices());
    benchmark::DoNotOptimize(found);
  }
}

void BM_ObviousBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<TailnetDeviceEntity> found = namedTheObviousWay(kQuery, devices());
    benchmark::DoNotOptimize(found);
  }
}

constexpr int kRepetitions = 7;
BENCHMARK(BM_TailnetFindNamed)->Repetitions(kRepetitions)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TailnetFindNamedASCII)->Repetitions(kRepetitions)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytewiseFloorASCII)->Repetitions(kRepetitions)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObviousBaseline)->Repetitions(kRepetitions)->Iterations(1)->Unit(benchmark::kMillisecond);

// Both ways on the whole data set: the query timed, an exact hit, accents, many hits, blank text. On the
// tailnet in ASCII the byte-wise floor has to agree as well for the ASCII texts.
bool sameResults() {
  // An exact hit: a device's own name, in capitals and with spaces around it.
  std::string exact = " " + devices()[3000].name() + " ";
  for (char& c : exact) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  bool same = true;
  for (const std::string& text : std::vector<std::string>{kQuery, exact, "nas-42", "zoe", "Łukasz-iPad", "100.70.",
                                                          "fd7a:115c", "CNTRL", "macbook", " \n "}) {
    const std::vector<TailnetDeviceEntity> fast = named(text);
    const std::vector<TailnetDeviceEntity> obvious = namedTheObviousWay(text, devices());
    std::printf("results for \"%s\": %zu devices, %s\n", text.c_str(), fast.size(),
                fast == obvious ? "same" : "DIFFERENT");
    same = same && fast == obvious;
    if (text.find("Ł") != std::string::npos) continue;
    const std::vector<TailnetDeviceEntity> fastASCII = named(text, asciiDevices());
    const bool sameASCII = fastASCII == namedByBytes(text, asciiDevices()) &&
                           fastASCII == namedTheObviousWay(text, asciiDevices());
    std::printf("  in ASCII: %zu devices, %s\n", fastASCII.size(), sameASCII ? "same three ways" : "DIFFERENT");
    same = same && sameASCII;
  }
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  fnd::Locale::setCurrent(fnd::Locale("en_US"));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (!sameResults()) {
    std::fprintf(stderr, "the search and the obvious way disagree\n");
    return 1;
  }
  wexl::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto m = reporter.medians;
  bool met = true;
  if (m.count("BM_TailnetFindNamed") && m.count("BM_ObviousBaseline")) {
    const double speedup = m["BM_ObviousBaseline"] / m["BM_TailnetFindNamed"];
    std::printf(
        "\nmedian TailnetFind.named over %d devices  %8.2f ms  obvious way %8.2f ms  %.1fx faster (target >= 5)\n",
        kDevices, m["BM_TailnetFindNamed"], m["BM_ObviousBaseline"], speedup);
    met = met && speedup >= 5;
  }
  if (m.count("BM_TailnetFindNamedASCII") && m.count("BM_BytewiseFloorASCII")) {
    const double ratio = m["BM_TailnetFindNamedASCII"] / m["BM_BytewiseFloorASCII"];
    std::printf("median TailnetFind.named, all ASCII     %8.2f ms  byte-wise floor %8.2f ms  ratio %.2f (target <= 3)\n",
                m["BM_TailnetFindNamedASCII"], m["BM_BytewiseFloorASCII"], ratio);
    met = met && ratio <= 3;
  }
  return met ? 0 : 1;
}
