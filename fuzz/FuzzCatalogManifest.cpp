// Reads arbitrary bytes as the manifest of a compiled asset catalog, beside one image and its masks, and
// draws what reads. A manifest, however damaged, must never keep the catalog from loading (the image is
// then read from its SVG), nor give an image of a size that is not positive and finite, nor a crash.
#include <cairo.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "UI/AssetCatalog.h"

namespace {

// A compiled catalog of one 4 × 2 image in a folder of its own, made once.
const std::string& folder() {
  static const std::string root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-catalog.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::string source = pattern + "/Source";
    std::filesystem::create_directory(source);
    std::ofstream(source + "/Box.svg")
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"2\"><rect width=\"3\" height=\"2\"/></svg>";
    ui::AssetCatalog::compile(source, pattern + "/Compiled");
    return pattern;
  }();
  static const std::string compiled = root + "/Compiled";
  static const int removed = std::atexit([] { std::filesystem::remove_all(root); });
  (void)removed;
  return compiled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = folder();
  std::ofstream(dir + "/Catalog.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const ui::AssetCatalog catalog = ui::AssetCatalog::load(dir);  // throws only for the folder itself
  const auto s = catalog.size("Box");
  if (!s || !std::isfinite(s->width) || !std::isfinite(s->height) || s->width <= 0 || s->height <= 0) std::abort();
  for (const int scale : {1, 2, 3}) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8 * scale, 8 * scale);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    if (!catalog.drawTemplate(cr, "Box", 1, 1, s->width, s->height, {0, 0, 0, 1})) std::abort();
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) std::abort();
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  return 0;
}
