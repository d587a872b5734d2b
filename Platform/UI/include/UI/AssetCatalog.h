// A module's asset catalog: a folder of template images, each an SVG file named `<name>.svg`.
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

  struct Images;  // what a load read; shared by copies

 private:
  explicit AssetCatalog(std::shared_ptr<const Images> images) : images_(std::move(images)) {}
  std::shared_ptr<const Images> images_;
};

}  // namespace ui
