// The whole gallery: `widget-host gallery` over the table of states scripts/gallery.sh makes through the
// reference app (every widget, family, appearance, rendering mode and two text sizes per state, with the
// layout dumps, accessibility trees, the cards copied and the page), timed as one process, per picture;
// beside it, in the same run, the baseline a script without the gallery would pay: one
// `widget-host render … --png` process per picture, for a sample of pictures of one state.
//
// Then the gallery process's peak resident memory beside one render process's.
//
// Prints the pictures, the time per picture of both (target: the gallery at most half the baseline's),
// the whole gallery's time, and the peak memories (target: the gallery at most 2.5 times one render, as it
// holds a few pictures in flight and the fonts of both text sizes), and exits non-zero when a target is
// missed.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MedianReporter.h"
#include "PeakMemory.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string work;  // the states, cards and manifest
std::size_t pictures = 0;

// Runs `args` with stdout and stderr discarded; false when it failed.
bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> galleryArgs(const std::string& out) {
  return {WIDGET_HOST_PROGRAM, "gallery", WEXL_WIDGETS_PLUGIN, "--manifest", work + "/manifest.json", "--out", out,
          "--at", "2027-01-04T09:41:00Z"};
}

void BM_Gallery(benchmark::State& state) {
  const std::string out = work + "/out";
  for (auto _ : state) {
    fs::remove_all(out);
    if (!run(galleryArgs(out))) state.SkipWithError("widget-host gallery failed");
  }
}
BENCHMARK(BM_Gallery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// The sample: the connection widget of one state in both its families, light and dark, in the three modes.
constexpr int kSample = 12;
void BM_RenderProcessPerPicture(benchmark::State& state) {
  const std::string containers = work + "/states/on-exit";
  ::setenv("APP_GROUP_CONTAINERS", containers.c_str(), 1);
  for (auto _ : state) {
    for (const char* family : {"small", "medium"}) {
      for (const char* appearance : {"light", "dark"}) {
        for (const char* mode : {"full", "accented", "vibrant"}) {
          if (!run({WIDGET_HOST_PROGRAM, "render", "co.vek.wexl.widget.connection", "--plugin", WEXL_WIDGETS_PLUGIN,
                    "--family", family, "--appearance", appearance, "--rendering", mode, "--at",
                    "2027-01-04T09:41:00Z", "--png", work + "/render.png"})) {
            state.SkipWithError("widget-host render failed");
          }
        }
      }
    }
  }
  ::unsetenv("APP_GROUP_CONTAINERS");
}
BENCHMARK(BM_RenderProcessPerPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // The table of states, once, through the reference app.
  const fs::path base = fs::temp_directory_path() / ("wexl-gallery-bench-" + std::to_string(::getpid()));
  work = (base / "work").string();
  fs::remove_all(base);
  ::setenv("CLOCK_FIXED_AT", "2027-01-04T09:41:00Z", 1);
  if (!run({"/bin/bash", GALLERY_SCRIPT, "--build", BUILD_DIR, "--out", (base / "first").string(), "--work", work})) {
    std::fprintf(stderr, "GalleryBench: scripts/gallery.sh failed\n");
    return 1;
  }
  for (const auto& entry : fs::recursive_directory_iterator(base / "first")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".png" && name.rfind("extra-", 0) != 0) ++pictures;
  }

  wexl::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto m = reporter.medians;
  bool met = true;
  if (m.count("BM_Gallery") && m.count("BM_RenderProcessPerPicture") && pictures > 0) {
    const double gallery = m["BM_Gallery"] / static_cast<double>(pictures);
    const double render = m["BM_RenderProcessPerPicture"] / kSample;
    std::printf("\n%zu pictures (and their dumps) in the gallery: %.0f ms in all\n", pictures, m["BM_Gallery"]);
    std::printf("median per picture: gallery %8.2f ms  one render process per picture %8.2f ms  %.3fx (target <= 0.5)\n",
                gallery, render, gallery / render);
    met = met && gallery <= 0.5 * render;
  }

  ::setenv("APP_GROUP_CONTAINERS", (work + "/states/on-exit").c_str(), 1);
  const std::optional<double> renderMB = wexl::bench::peakMemory(
      {WIDGET_HOST_PROGRAM, "render", "co.vek.wexl.widget.connection", "--plugin", WEXL_WIDGETS_PLUGIN, "--family",
       "medium", "--png", work + "/render.png"});
  ::unsetenv("APP_GROUP_CONTAINERS");
  fs::remove_all(work + "/out");
  const std::optional<double> galleryMB = wexl::bench::peakMemory(galleryArgs(work + "/out"));
  fs::remove_all(base);
  if (!renderMB || !galleryMB) return 1;
  std::printf("peak resident memory: widget-host gallery (%zu pictures) %6.1f MB  one widget-host render --png %6.1f MB  "
              "%.2fx (target <= 2.5)\n",
              pictures, *galleryMB, *renderMB, *galleryMB / *renderMB);
  met = met && *galleryMB <= 2.5 * *renderMB;
  return met ? 0 : 1;
}
