// The desktop board's reaction to a click: from an X click on the connection widget's power switch (sent
// with xdotool to the board on a virtual display) to the board's report that the widget from the fresh
// timeline is on screen. The intent runs in the reference app's process each time (the app is started
// for the call). Beside it, in the same run, the same intent through `widget-host click` alone: load the
// plug-in, ask and draw the widget, hit-test, run the intent in the app and exit.
//
// Prints the medians and exits non-zero when the board's reaction misses its target (under 300 ms).
// Needs Xvfb and xdotool; without them it says so and exits 77.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "MedianReporter.h"

// Sets up a private X display and a board process on it, then times clicks on one widget's switch
// until the board prints a matching event line, and compares that with a one-shot host process
// doing the same click. Bench::start prepares the environment, the display, the switch's position
// and the board, in that order, since later steps use what earlier ones found or exported. The
// benchmarks reach that one Bench through a global pointer, and main turns the medians into the
// exit status. Children inherit their settings from this process's environment, so every setenv
// comes before the spawn that relies on it.
extern char** environ;

namespace {

constexpr const char* kKind = "co.vek.wexl.widget.connection";
constexpr double kTargetMs = 300;

// Gives the full path of the first executable match on PATH, or an empty string. The full path
// matters because spawn uses posix_spawn, which does not search PATH itself.
std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // With "/usr/bin:/bin" (13 characters) the first pass takes 0 to 8 and the second 9 to 13; start
  // then becomes 14 and the loop ends.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// Starts `args`; its stdout on a pipe when `out` is given, else /dev/null. Returns the pid or -1.
pid_t spawn(const std::vector<std::string>& args, int* out = nullptr, int passFd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (out) {
    // Close-on-exec keeps both original pipe ends out of the child; only the copy that dup2 puts
    // on stdout survives the exec.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, passFd);  // clears its close-on-exec
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out) {
    // The parent must drop its write end, or a reader would never see end of file after the child
    // exits. The read end then belongs to the caller, who closes it.
    close(pipeFds[1]);
    *out = pipeFds[0];
  }
  return rc == 0 ? pid : -1;
}

// Returns the exit code, or -1 when the program could not be started or was ended by a signal.
// Output is drained to end of file before the wait, so a child that writes more than a pipe holds
// cannot block forever.
int runToEnd(const std::vector<std::string>& args, std::string* output = nullptr) {
  int fd = -1;
  const pid_t pid = spawn(args, output ? &fd : nullptr);
  if (pid < 0) return -1;
  if (output) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
    close(fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lines from a descriptor, waited for with a deadline.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Returns one line without its newline, serving buffered text before it touches the descriptor.
  // If a read brings "a\nb", the call returns "a" and "b" stays for the next call. A timeout, end
  // of file or read error gives nullopt; an unfinished line is then kept in the buffer, not
  // returned.
  std::optional<std::string> next(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (const std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, where the remaining time is worked out
      // afresh and decides whether to stop.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// Owns the temporary directory, both long-running children and the board's output pipe; the
// destructor releases whatever start got as far as creating.
struct Bench {
  std::string root;
  std::string display;
  pid_t xvfb = -1, board = -1;
  int boardOut = -1;
  std::optional<LineReader> events;
  int switchX = 0, switchY = 0;  // in the board's window
  double hostX = 0, hostY = 0;   // in the widget, for widget-host click
  std::string window;
  std::string failure;

  // Records the reason and returns false, so that start can fail in a single return statement.
  bool set(const std::string& why) {
    failure = why;
    return false;
  }

  bool start() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wexl-board-bench.XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable string; root is set only on
    // success, so the destructor never removes a directory that was not created.
    if (!mkdtemp(pattern.data())) return set("no temporary directory");
    root = pattern;
    for (const char* d : {"containers", "data/app-intents/apps", "none", "run"})
      std::filesystem::create_directories(root + "/" + d);
    std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
    std::ofstream(root + "/data/app-intents/apps/co.vek.wexl.json")
        << R"({"program": ")" << WEXL_PROGRAM << R"(", "arguments": ["intents", "perform"]})";
    setenv("APP_GROUP_CONTAINERS", (root + "/containers").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("WIDGET_PLUGIN", WEXL_WIDGETS_PLUGIN, 1);
    setenv("GSK_RENDERER", "cairo", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GTK_A11Y", "none", 1);
    unsetenv("APP_INTENTS_MAIN_APP");

    const std::string xvfbPath = findProgram("Xvfb");
    // main looks for the "skipped" prefix to choose exit code 77, so the wording here is part of
    // the protocol.
    if (xvfbPath.empty() || findProgram("xdotool").empty()) return set("skipped: Xvfb or xdotool is not installed");
    int fds[2];
    if (pipe(fds) != 0) return set("pipe");
    // With -displayfd the server picks a free display number and writes it to the descriptor once
    // it is ready, so reading that line also serves as the wait for startup.
    xvfb = spawn({xvfbPath, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                 nullptr, fds[1]);
    // Leaves the server as the sole writer, so its early death ends the read at once instead of
    // after ten seconds.
    close(fds[1]);
    LineReader number(fds[0]);
    const std::optional<std::string> n = number.next(10);
    close(fds[0]);
    if (!n || n->empty()) return set("Xvfb did not start");
    display = ":" + *n;
    setenv("DISPLAY", display.c_str(), 1);

    // Where the switch is: the host's own description of the small widget.
    std::string json;
    if (runToEnd({WIDGET_HOST_PROGRAM, "render", kKind, "--json"}, &json) != 0) return set("widget-host render failed");
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(json).get(doc) != simdjson::SUCCESS) return set("render gave no JSON");
    // Takes the centre of the frame of an action that carries an intent: x 100 and width 40 give
    // 120. The loop does not stop at a match, so the last such action wins.
    for (simdjson::dom::element a : simdjson::dom::array(doc["actions"])) {
      simdjson::dom::element intent;
      if (a["intent"].get(intent) != simdjson::SUCCESS) continue;
      const simdjson::dom::element f = a["frame"];
      hostX = double(f["x"]) + double(f["width"]) / 2;
      hostY = double(f["y"]) + double(f["height"]) / 2;
    }
    // Zero is the starting value and stands for "no action with an intent was found".
    if (hostX == 0) return set("the render shows no switch");

    board = spawn({WIDGET_HOST_PROGRAM, "board", "--json", "--widget", std::string(kKind) + ":small", "--no-controls"},
                  &boardOut);
    if (board < 0) return set("the board did not start");
    // One reader lives as long as the board, so lines buffered past the current one are still
    // there for later calls.
    events.emplace(boardOut);
    for (;;) {
      const std::optional<std::string> line = events->next(30);
      if (!line) return set("the board never showed its widgets");
      if (line->find("\"event\":\"shown\"") == std::string::npos) continue;
      // Parsing again reuses the parser's storage and invalidates doc; hostX and hostY were copied
      // out as plain numbers before this.
      simdjson::dom::element shown;
      if (parser.parse(*line).get(shown) != simdjson::SUCCESS) return set("bad shown event");
      const simdjson::dom::element w = simdjson::dom::array(shown["widgets"]).at(0);
      // Widget origin plus the offset inside the widget, with the fraction dropped: 24 + 120.5
      // becomes 144.
      switchX = static_cast<int>(double(w["x"]) + hostX);
      switchY = static_cast<int>(double(w["y"]) + hostY);
      break;
    }
    std::string found;
    runToEnd({findProgram("xdotool"), "search", "--onlyvisible", "--pid", std::to_string(board)}, &found);
    // xdotool prints one window id per line and the first is kept. Its exit status is not looked
    // at, as empty output already means failure.
    window = found.substr(0, found.find('\n'));
    if (window.empty()) return set("the board's window is not visible");
    return true;
  }

  // One click on the switch, and the time until the fresh widget is on screen; negative on failure.
  // xdotool lingers about 100 ms after it has sent a click, so it is not waited for before the board.
  double clickBoard() {
    // The clock starts before the spawn, so xdotool's own startup counts towards the reaction
    // time.
    const auto start = std::chrono::steady_clock::now();
    const pid_t xdotool = spawn({findProgram("xdotool"), "mousemove", "--window", window, std::to_string(switchX),
                                 std::to_string(switchY), "click", "1"});
    if (xdotool < 0) return -1;
    bool redrawn = false;
    while (!redrawn) {
      // The ten seconds apply to each line, not to the whole wait; unrelated events are read and
      // dropped.
      const std::optional<std::string> line = events->next(10);
      if (!line) break;
      redrawn = line->find("\"reason\":\"fresh timeline\"") != std::string::npos &&
                line->find("\"pending\":false") != std::string::npos;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int status = 0;
    // Reaps the child after the time has been taken. A failed xdotool voids the sample even if a
    // redraw was seen.
    waitpid(xdotool, &status, 0);
    return redrawn && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
  }

  // Times the whole life of one host process, from spawn to exit. The coordinates are formatted
  // before the clock starts.
  double clickHost() {
    char x[32], y[32];
    std::snprintf(x, sizeof x, "%g", hostX);
    std::snprintf(y, sizeof y, "%g", hostY);
    const auto start = std::chrono::steady_clock::now();
    if (runToEnd({WIDGET_HOST_PROGRAM, "click", kKind, x, y}) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  ~Bench() {
    // The board goes before the display server it is connected to, and each is reaped before the
    // next step; the directory is removed last, when neither is using it.
    for (pid_t p : {board, xvfb}) {
      if (p > 0) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
      }
    }
    if (boardOut >= 0) close(boardOut);
    if (!root.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    }
  }
};

// Benchmark functions receive only their state, so main hands them the started Bench here, before
// any benchmark runs.
Bench* bench = nullptr;

void BM_BoardClickToRedraw(benchmark::State& state) {
  for (auto _ : state) {
    const double s = bench->clickBoard();
    if (s < 0) {
      state.SkipWithError("the board did not redraw after the click");
      return;
    }
    // Manual timing takes seconds; the registration below only chooses milliseconds for reporting.
    state.SetIterationTime(s);
  }
}

void BM_HostClickAlone(benchmark::State& state) {
  for (auto _ : state) {
    const double s = bench->clickHost();
    if (s < 0) {
      state.SkipWithError("widget-host click failed");
      return;
    }
    state.SetIterationTime(s);
  }
}

// Eight clicks in each of three repetitions, with the iteration count fixed rather than chosen by
// the library.
BENCHMARK(BM_BoardClickToRedraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3);
BENCHMARK(BM_HostClickAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // A local in main, so its destructor stops the children and clears the directory on each return
  // below.
  Bench b;
  if (!b.start()) {
    std::fprintf(stderr, "BoardReactionBench: %s\n", b.failure.c_str());
    return b.failure.rfind("skipped", 0) == 0 ? 77 : 1;
  }
  bench = &b;
  wexl::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto m = reporter.medians;
  // Without a median for the board, for example when a filter leaves that benchmark out, there is
  // nothing to judge and the run fails. The host's figure is optional.
  if (!m.count("BM_BoardClickToRedraw")) {
    std::fprintf(stderr, "BoardReactionBench: no figure for the board\n");
    return 1;
  }
  const double board = m["BM_BoardClickToRedraw"];
  std::printf("\nmedian click to redrawn widget on the board  %8.1f ms", board);
  if (m.count("BM_HostClickAlone")) {
    std::printf("  the same intent through widget-host click alone %8.1f ms  %.2fx", m["BM_HostClickAlone"],
                board / m["BM_HostClickAlone"]);
  }
  std::printf(" (target < %.0f ms)\n", kTargetMs);
  // The comparison is strict, so a median of exactly 300 ms misses the target.
  return board < kTargetMs ? 0 : 1;
}
