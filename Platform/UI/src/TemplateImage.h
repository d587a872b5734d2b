// One template image of an asset catalog: an SVG document drawn as a mask, by librsvg or, at the sizes
// a compile drew it at, from its compiled masks.
//
// librsvg is loaded with dlopen on the first parse, so a process that only draws compiled masks never
// maps it (nor the XML parser and image loaders it brings).
//
// Thread safety: `decode`, `compiled`, `size` and `compiledScales` may run on any thread; `drawMask`
// must not run on two threads at once for the same image (librsvg's handle is not safe for that, and the
// handle of a compiled image is made on first need).
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "UI/AssetCatalog.h"
#include "UI/Symbols.h"

typedef struct _RsvgHandle RsvgHandle;

namespace ui::detail {

class TemplateImage {
 public:
  // One compiled mask: the image drawn at `scale` times its size, as an A8 surface of that many pixels.
  struct Mask {
    int scale;
    std::shared_ptr<cairo_surface_t> alpha;
  };

  // Parses `svg`. Throws std::runtime_error whose message, to follow the file's name, says why it is not
  // an image: "is not an SVG image librsvg can read: …" or "has no size: …" (no width and height nor a
  // viewBox, or a size that is not positive and finite).
  static TemplateImage decode(std::string_view svg);

  // An image a compile checked: its SVG (parsed only when a drawing needs librsvg), its size and masks.
  static TemplateImage compiled(std::string svg, ImageSize size, std::vector<Mask> masks);

  ImageSize size() const { return size_; }
  std::vector<int> compiledScales() const;

  // Draws the image's shape in `colour`, fitted into the rect as the image's preserveAspectRatio says.
  // False when the rect is not finite and positive, `cr` is in an error state or librsvg fails.
  bool drawMask(cairo_t* cr, double x, double y, double w, double h, RGBA colour) const;

 private:
  struct Unref {
    void operator()(RsvgHandle* handle) const;
  };
  TemplateImage(std::unique_ptr<RsvgHandle, Unref> handle, ImageSize size) : handle_(std::move(handle)), size_(size) {}
  // The compiled mask that draws the rect exactly, and its top-left device pixel; null when none does.
  const Mask* maskFor(cairo_t* cr, double x, double y, double w, double h, int& left, int& top) const;
  // The parsed document; null when it cannot be parsed.
  RsvgHandle* handle() const;

  mutable std::string svg_;  // of a compiled image, until it is parsed
  mutable std::unique_ptr<RsvgHandle, Unref> handle_;
  mutable bool unreadable_ = false;
  ImageSize size_{};
  std::vector<Mask> masks_;
};

}  // namespace ui::detail
