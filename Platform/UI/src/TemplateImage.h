// One template image of an asset catalog: an SVG document parsed by librsvg, drawn as a mask.
//
// Thread safety: `decode` and `size` may run on any thread; `drawMask` must not run on two threads at
// once for the same image (librsvg's handle is not safe for that).
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "UI/AssetCatalog.h"
#include "UI/Symbols.h"

typedef struct _RsvgHandle RsvgHandle;

namespace ui::detail {

class TemplateImage {
 public:
  // Parses `svg`. Throws std::runtime_error whose message, to follow the file's name, says why it is not
  // an image: "is not an SVG image librsvg can read: …" or "has no size: …" (no width and height nor a
  // viewBox, or a size that is not positive and finite).
  static TemplateImage decode(std::string_view svg);

  ImageSize size() const { return size_; }

  // Draws the image's shape in `colour`, fitted into the rect as the image's preserveAspectRatio says.
  // False when the rect is not finite and positive, `cr` is in an error state or librsvg fails.
  bool drawMask(cairo_t* cr, double x, double y, double w, double h, RGBA colour) const;

 private:
  struct Unref {
    void operator()(RsvgHandle* handle) const;
  };
  TemplateImage(std::unique_ptr<RsvgHandle, Unref> handle, ImageSize size) : handle_(std::move(handle)), size_(size) {}
  std::unique_ptr<RsvgHandle, Unref> handle_;
  ImageSize size_;
};

}  // namespace ui::detail
