// The text system: measures and draws text with Pango on a font configuration of exactly the layer's
// fonts (Inter for text, Noto Color Emoji for emoji), so that sizes and pictures do not depend on what
// else the machine has installed.
//
// Lines break at word boundaries (inside a word only when it alone is too wide); the ideal width is one
// line; a line limit, or a height that holds fewer lines, ends the text with "…"; a minimum scale factor
// lets the font shrink until the text fits. Hinting is off, so a text measures the same at every scale.
//
// Characters those fonts do not cover (Han, Hangul, Arabic, ...) fall back to the machine's own fonts:
// the first text that holds such characters makes the text system ask the system's font configuration
// (loaded then, once per process) for files that cover them at the text's weight, and adds those files
// after the layer's fonts, which stay first; of a file holding several faces (a CJK collection) Pango
// takes the face the system chose for the characters' language (Han read as Simplified Chinese, as
// Japanese beside kana, as Korean beside Hangul). Text the layer's fonts cover never consults the system.
//
// Thread safety: none; one text system per thread (layout and drawing run on the main actor); the shared
// system configuration is guarded inside. Measures are cached by request for the text system's lifetime.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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

  // The glyphs of the text, as `measure` set it, that no loaded font has (each drawn as a box).
  int missingGlyphs(const TextRequest& request);
  // The runs of the text as `measure` set it, in order, each with the family and the weight (an OpenType
  // weight) of the font face that draws it.
  struct Run {
    std::string text, family;
    int weight = 0;
  };
  std::vector<Run> runs(const TextRequest& request);
  // How often this text system asked the system's fonts for characters its fonts lacked, and the system
  // font files it has added so far, in the order added.
  int systemFontLookups() const;
  std::vector<std::filesystem::path> fallbackFontFiles() const;
  // Whether this process has loaded the system's font configuration (only a fallback does).
  static bool systemConfigurationLoaded();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
