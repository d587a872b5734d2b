// The text system: measures and draws text with Pango on a font configuration of exactly the layer's
// fonts (Inter for text, Noto Color Emoji for emoji), so that sizes and pictures do not depend on what
// else the machine has installed.
//
// Lines break at word boundaries (inside a word only when it alone is too wide); the ideal width is one
// line; a line limit, or a height that holds fewer lines, ends the text with "…"; a minimum scale factor
// lets the font shrink until the text fits. Hinting is off, so a text measures the same at every scale.
//
// Thread safety: none; one text system per thread (layout and drawing run on the main actor). Measures
// are cached by request for the text system's lifetime.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "UI/Color.h"
#include "UI/Layout.h"

// Cairo's drawing context, as cairo.h declares it; only pointers to it pass through here.
typedef struct _cairo cairo_t;

namespace ui {

class TextSystem final : public TextMeasurer {
 public:
  // The fonts the layer uses, from the Debian packages fonts-inter and fonts-noto-color-emoji.
  static std::vector<std::filesystem::path> defaultFontFiles();

  // Makes every text system made from now on the process's default font configuration as well, before
  // Pango's start-up would load the system's own in the background: for programs whose only text is
  // this layer's (the widget host), which then never read the system's fonts. Other text drawn in the
  // process, such as an SVG image's, takes the layer's fonts too. Call it before the first text system.
  static void serveWholeProcess();

  // Throws std::runtime_error naming the file when a font file is missing or cannot be loaded.
  explicit TextSystem(const std::vector<std::filesystem::path>& fontFiles = defaultFontFiles());
  ~TextSystem() override;
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  TextMeasure measure(const TextRequest& request) override;

  // Draws the text as `measure` set it, its top-left at `origin` (points), in `colour`.
  void draw(cairo_t* cr, const TextRequest& request, Point origin, double frameWidth, ColorValue colour);
  // The box the ink of that drawing covers (points); empty when it draws nothing. Drawing code bounds
  // its layers with it.
  std::optional<Rect> inkBounds(const TextRequest& request, Point origin, double frameWidth);
  // The width of each drawn line, for placeholder bars of the same extent.
  std::vector<double> lineWidths(const TextRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
