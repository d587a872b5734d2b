// Fonts: the Mac's built-in text styles (size, line height, tracking, weight, emphasised weight) and
// system fonts of a given size, with weight and monospaced digits.
//
// The styles follow the Mac's table at its one fixed scale: the Mac draws text at the same size whatever
// the dynamic type size. Text is set in Inter in place of the system font. Plain values.
#pragma once

#include <optional>
#include <string>

namespace ui {

enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

// A font as the view describes it.
struct Font {
  std::optional<TextStyle> style;   // a text style, or a system font of `size`
  double size = 13;                 // used when `style` is empty
  std::optional<FontWeight> weight;  // empty: the style's own weight
  bool emphasized = false;          // bold(): the style's emphasised weight
  bool monospacedDigit = false;

  static Font system(TextStyle style) { return Font{style, 0, {}, false, false}; }
  static Font system(double size, FontWeight weight = FontWeight::regular) {
    return Font{{}, size, weight, false, false};
  }
  static Font largeTitle() { return system(TextStyle::largeTitle); }
  static Font title() { return system(TextStyle::title); }
  static Font title2() { return system(TextStyle::title2); }
  static Font title3() { return system(TextStyle::title3); }
  static Font headline() { return system(TextStyle::headline); }
  static Font body() { return system(TextStyle::body); }
  static Font callout() { return system(TextStyle::callout); }
  static Font subheadline() { return system(TextStyle::subheadline); }
  static Font footnote() { return system(TextStyle::footnote); }
  static Font caption() { return system(TextStyle::caption); }
  static Font caption2() { return system(TextStyle::caption2); }

  Font withWeight(FontWeight w) const { Font f = *this; f.weight = w; return f; }
  Font bold() const { Font f = *this; f.emphasized = true; return f; }
  Font monospacedDigits() const { Font f = *this; f.monospacedDigit = true; return f; }

  friend bool operator==(const Font&, const Font&) = default;
};

// A font with every figure decided: what the text measurer and the renderer use.
struct ResolvedFont {
  double size = 13;        // points
  double lineHeight = 16;  // points per line
  double tracking = 0;     // points added after each character
  FontWeight weight = FontWeight::regular;
  bool monospacedDigit = false;
  friend bool operator==(const ResolvedFont&, const ResolvedFont&) = default;
};

// The style's figures, and for a system font of a given size its natural line height and tracking.
ResolvedFont resolve(const Font& font);

// "body", "title3" …; "semibold" …: names as the layout dump prints them.
std::string name(TextStyle style);
std::string name(FontWeight weight);
// The font as the layout dump prints it: "title3 semibold 15/20", "system 10.8 bold", "+tnum".
std::string describe(const Font& font);

}  // namespace ui
