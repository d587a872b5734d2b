// The renderer: draws a laid-out view tree with Cairo into an image at a scale (2 device pixels per point
// by default), to PNG or SVG, in the environment's appearance and rendering mode.
//
// Rendering modes: full colour draws as the views say. Accented drops every colour and keeps only alpha:
// each view is drawn, in its place in the drawing order, as a mask of the accent tint when accentable
// and of white otherwise (emoji and gradients included), over the tinted backdrop.
// Vibrant draws the tree desaturated to its luminance over the backdrop. In both tinted modes the
// container background is removed. Redacted content draws as placeholders of the same frames; while an
// action is pending, invalidatable content is dimmed.
//
// Thread safety: none; draw on the thread that owns the text system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "UI/Color.h"
#include "UI/Layout.h"
#include "UI/Shape.h"
#include "UI/TextSystem.h"

namespace ui {

struct RenderOptions {
  double scale = 2;                                 // device pixels per point
  std::optional<ColorValue> background;             // painted under everything; empty: transparent
  ColorValue accentTint{0.56, 0.80, 1.0, 1};        // the accent group in accented mode
  ColorValue tintedBackdrop{0.18, 0.19, 0.22, 1};   // what replaces the container background when tinted
  bool actionPending = false;                       // dims invalidatable content
  // The outline everything is cut to, tinted backdrop included (a widget's container corner), in the
  // root's frame; empty: nothing is cut.
  std::optional<Shape> clip;
};

// An image in premultiplied 32-bit ARGB, as Cairo keeps it.
class RenderedImage {
 public:
  RenderedImage(RenderedImage&&) noexcept;
  RenderedImage& operator=(RenderedImage&&) noexcept;
  ~RenderedImage();

  int width() const;   // device pixels
  int height() const;
  // The pixel at (x, y), un-premultiplied.
  ColorValue pixel(int x, int y) const;
  // The pixels for a screen: premultiplied ARGB in native byte order (Cairo's ARGB32), `stride()` bytes
  // a row, valid while the image lives.
  const std::uint8_t* data() const;
  int stride() const;
  // PNG bytes. Throws std::runtime_error when encoding fails.
  std::vector<std::uint8_t> png() const;
  // Writes the PNG to `path`. Throws std::runtime_error naming the path on failure.
  void writePNG(const std::filesystem::path& path) const;

  struct Surface;
  explicit RenderedImage(std::unique_ptr<Surface> s);
  Surface& surface() const { return *surface_; }

 private:
  std::unique_ptr<Surface> surface_;
};

// Draws `root` (its frame's origin at the image's top-left).
RenderedImage render(const PlacedView& root, TextSystem& text, const RenderOptions& options = {});
// Writes `root` as SVG in points; the tinted modes are embedded as their rendered image. Throws
// std::runtime_error naming the path on failure.
void writeSVG(const PlacedView& root, TextSystem& text, const std::filesystem::path& path,
              const RenderOptions& options = {});

// What `.primary`, `.secondary` … resolve to in a colour scheme and rendering mode.
ColorValue hierarchicalColor(HierarchicalLevel level, ColorScheme scheme, WidgetRenderingMode mode);

}  // namespace ui
