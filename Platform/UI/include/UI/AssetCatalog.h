// A module's asset catalog: a folder of template images, each an SVG file named `<name>.svg`, either as
// written (a source catalog) or compiled at build time by `compile` (the form a module ships).
//
// A template image is drawn as a mask: only its shape counts (the alpha of what it paints), in the colour
// the caller gives, so it takes the current foreground style as a symbol does. One SVG user unit (a CSS
// pixel) is one point; an image's intrinsic size is its width and height, else its viewBox.
//
// `load` reads the whole folder at once and checks it: every entry must be a regular file, not a
// symbolic link; `.svg` files are images (at most `kMaxImageBytes` each, at most `kMaxImages` of them,
// each one librsvg accepts and with a positive size); `.md` and `.txt` files are notes beside them and are
// skipped; anything else is refused. An image's references to other files are not followed. The folder's
// own path may pass through symbolic links.
//
// A compiled catalog also holds `Catalog.json` (`kManifestName`), which gives each image's size and the
// SHA-256 of its SVG, and beside each image its mask as drawn at 1×, 2× and 3× of its size
// (`<name>.a8`, `<name>@2x.a8`, `<name>@3x.a8`: one byte of alpha a pixel, row by row, with their own
// SHA-256 in the manifest). Loading such a folder starts no SVG parser: an image whose SVG still has the
// manifest's hash takes its size from it, and one drawn at its own size at a compiled scale onto
// whole device pixels of an image surface is drawn from its mask, the very pixels librsvg would give.
// Any other drawing parses the SVG with librsvg on first need (librsvg is loaded then). A stale or
// damaged compiled file is never used: an image whose SVG changed is read as in a source catalog, a
// mask whose hash does not match is left out, and an unreadable manifest leaves the whole folder read
// as a source catalog (`.a8` files of its images are then skipped).
//
// Thread safety: a catalog is an immutable value whose copies share the images (a moved-from one is
// empty); any thread may use it: drawing takes a lock, one image at a time, since librsvg cannot draw
// one document on two threads at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "UI/Symbols.h"

namespace ui {

struct ImageSize {
  double width, height;
};

class AssetCatalog {
 public:
  static constexpr std::size_t kMaxImageBytes = 256 * 1024;
  static constexpr std::size_t kMaxImages = 256;
  static constexpr std::string_view kManifestName = "Catalog.json";
  // A mask is compiled only up to this many pixels a side.
  static constexpr int kMaxMaskSide = 1024;

  // Reads the catalog in `folder`. Throws std::runtime_error (a std::system_error where a system call
  // failed) whose message names the folder or the file and what is wrong with it.
  static AssetCatalog load(const std::filesystem::path& folder);

  // The intrinsic size of image `name` in points; none when the catalog has no such image.
  std::optional<ImageSize> size(std::string_view name) const;

  // Draws image `name` as a mask in `colour`, scaled into the rect (points, in the user space of `cr`)
  // as its own preserveAspectRatio says: by default as large as fits, centred. The state of `cr` is as it
  // was afterwards. False, and nothing drawn, for an unknown name, a rect that is not finite and
  // positive, a `cr` in an error state or an image librsvg cannot draw.
  bool drawTemplate(cairo_t* cr, std::string_view name, double x, double y, double w, double h, RGBA colour) const;

  // The names of the catalog's images, sorted.
  std::vector<std::string> names() const;

  // The scales (of 1, 2, 3) at which image `name` is drawn from a compiled mask, ascending; empty for an
  // unknown name or an image that has none.
  std::vector<int> compiledScales(std::string_view name) const;

  // What `compile` wrote for one image.
  struct CompiledImage {
    std::string name;
    ImageSize size;
    std::vector<int> scales;  // of the masks written
  };

  // Compiles the source catalog in `source` into the folder `output` (made when missing; it may be
  // `source` itself): checks it as `load` does, copies its images and notes, draws each image's mask at
  // 1×, 2× and 3× of its size where that is a whole number of pixels no larger than `kMaxMaskSide`, and
  // writes the manifest last. Catalog files in `output` that this compile did not write (images, notes,
  // masks, a manifest of an earlier one) are removed. Throws as `load` does, or a std::system_error
  // naming the file that could not be written.
  static std::vector<CompiledImage> compile(const std::filesystem::path& source, const std::filesystem::path& output);

  struct Images;  // what a load read; shared by copies

 private:
  explicit AssetCatalog(std::shared_ptr<const Images> images) : images_(std::move(images)) {}
  std::shared_ptr<const Images> images_;
};

}  // namespace ui
