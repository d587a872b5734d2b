// Reads arbitrary bytes as an asset catalog's template image and draws what reads. Anything must give an
// image of positive finite size or the refusal, never a crash; drawing it must not fail the context.
#include <cairo.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "TemplateImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto image = ui::detail::TemplateImage::decode(bytes);
    const ui::ImageSize s = image.size();
    if (!std::isfinite(s.width) || !std::isfinite(s.height) || s.width <= 0 || s.height <= 0) std::abort();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    cairo_t* cr = cairo_create(surface);
    (void)image.drawMask(cr, 1, 1, 14, 14, {0, 0, 0, 1});
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) std::abort();
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  } catch (const std::runtime_error&) {
    // Refused: fine.
  }
  return 0;
}
