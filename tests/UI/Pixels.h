// An ARGB image surface that the UI tests draw into and read back pixel by pixel.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "UI/Symbols.h"

namespace wexl::testing {

class Pixels {
 public:
  Pixels(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), cr_(cairo_create(surface_)) {}
  ~Pixels() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;

  cairo_t* cr() const { return cr_; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }

  void fill(ui::RGBA c) {
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }

  // The pixel at (x, y), un-premultiplied, each channel 0…255.
  struct Pixel {
    int r, g, b, a;
  };
  Pixel at(int x, int y) {
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(row)[x];
    const int a = static_cast<int>(v >> 24);
    const auto channel = [a](std::uint32_t c) {
      return a == 0 ? 0 : std::min(255, static_cast<int>(std::lround(static_cast<double>(c & 0xff) * 255.0 / a)));
    };
    return {channel(v >> 16), channel(v >> 8), channel(v), a};
  }

  // The smallest rectangle of pixels whose alpha is above `threshold`, as [left, right) × [top, bottom).
  struct Box {
    int left, top, right, bottom;
  };
  std::optional<Box> ink(int threshold = 0) {
    std::optional<Box> box;
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) {
        if (at(x, y).a <= threshold) continue;
        if (!box) box = Box{x, y, x + 1, y + 1};
        box->left = std::min(box->left, x), box->right = std::max(box->right, x + 1);
        box->top = std::min(box->top, y), box->bottom = std::max(box->bottom, y + 1);
      }
    }
    return box;
  }

  // The sum of alpha over the surface, 0…1 per pixel.
  double coverage() {
    double sum = 0;
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) sum += at(x, y).a / 255.0;
    }
    return sum;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

}  // namespace wexl::testing
