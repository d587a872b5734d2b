// What the gallery tests look at: a page opened in headless Chromium (its own script writes how many
// figures and images it has and how many loaded), whether a PNG shows anything, and the files of a
// folder by their relative paths. Header-only; the test links Cairo.
#pragma once

#include <cairo.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

namespace wexl::testing {

// The program `name` as found on $PATH; none when it is not there.
inline std::optional<std::string> onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

struct PageReport {
  bool reported = false;  // the page's script wrote its report: false is the page's fault
  int figures = -1;
  int images = -1;
  int loaded = -1;
};

// Headless Chromium opens `index` (a file) with a fresh profile under `scratch` and dumps the DOM once
// the page's script ran. None, with `why` filled, when Chromium is missing or does not run here (the test
// is skipped); a report that is not in the DOM is the page's fault, told by `reported`. Bounded by
// `timeout` (60 s).
inline std::optional<PageReport> openInChromium(const std::string& index, const std::string& scratch, std::string& why) {
  const std::optional<std::string> chromium = onPath("chromium");
  const std::optional<std::string> timeout = onPath("timeout");
  if (!chromium || !timeout) {
    why = "chromium or timeout is not on PATH";
    return std::nullopt;
  }
  std::vector<std::string> argv = {*timeout, "60", *chromium, "--headless=new", "--disable-gpu",
                                   "--allow-file-access-from-files", "--virtual-time-budget=3000", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                   "--user-data-dir=" + scratch + "/chromium-profile"};
  if (::geteuid() == 0) argv.push_back("--no-sandbox");  // root cannot use the sandbox
  argv.push_back("--dump-dom");
  argv.push_back("file://" + std::filesystem::absolute(index).lexically_normal().string());
  const ProgramResult run = runProgram(argv);
  if (run.exitStatus != 0) {
    why = "chromium ended with status " + std::to_string(run.exitStatus) + ": " + run.err.substr(0, 2000);
    return std::nullopt;
  }
  const std::regex report(R"(<div id="report"[^>]*data-done="true"[^>]*>)");
  std::smatch found;
  if (!std::regex_search(run.out, found, report)) return PageReport{};
  const std::string tag = found.str();
  auto number = [&](const std::string& name) {
    std::smatch m;
    return std::regex_search(tag, m, std::regex(name + "=\"([0-9]+)\"")) ? std::stoi(m.str(1)) : -1;
  };
  return PageReport{true, number("data-figures"), number("data-images"), number("data-loaded")};
}

// True when the PNG cannot be read or every pixel of it is the same.
inline bool isBlankPNG(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return true;
  }
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  bool blank = w == 0 || h == 0;
  if (!blank) {
    const std::uint32_t first = *reinterpret_cast<const std::uint32_t*>(data);
    blank = true;
    for (int y = 0; y < h && blank; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = 0; x < w; ++x) {
        if (row[x] != first) {
          blank = false;
          break;
        }
      }
    }
  }
  cairo_surface_destroy(s);
  return blank;
}

// Every regular file under `root`, by its path relative to it, with its bytes.
inline std::map<std::string, std::string> filesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[std::filesystem::relative(entry.path(), root).string()] = bytes.str();
  }
  return files;
}

}  // namespace wexl::testing
