#include "UI/TextSystem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace ui {

namespace {

// The names do not line up at the heavy end: heavy becomes Pango's ultrabold (800) and black
// becomes Pango's heavy (900), so pairing the cases by name would make heavy text too dark.
PangoWeight pangoWeight(FontWeight w) {
  switch (w) {
    case FontWeight::ultraLight: return PANGO_WEIGHT_ULTRALIGHT;
    case FontWeight::thin: return PANGO_WEIGHT_THIN;
    case FontWeight::light: return PANGO_WEIGHT_LIGHT;
    case FontWeight::regular: return PANGO_WEIGHT_NORMAL;
    case FontWeight::medium: return PANGO_WEIGHT_MEDIUM;
    case FontWeight::semibold: return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::bold: return PANGO_WEIGHT_BOLD;
    case FontWeight::heavy: return PANGO_WEIGHT_ULTRABOLD;
    case FontWeight::black: return PANGO_WEIGHT_HEAVY;
  }
  // Reached for a value outside the enumeration. The switch has no default, so the compiler can
  // warn when a weight is added without a case.
  return PANGO_WEIGHT_NORMAL;
}

// What a measure or a Pango layout is cached by.
struct Key {
  // Anything in a request that changes the layout has to be here and in both halves of operator<,
  // or two different texts would share one cached result. Colour is left out on purpose: draw sets
  // it on the Cairo context, so one layout serves many colours.
  std::string text;
  double size, lineHeight, tracking, width, extra, minimumScale;
  int weight, tabular, lines, alignment;
  bool operator<(const Key& o) const {
    // The numbers come before the text, so strings are compared just when the numbers are equal.
    // None of the doubles may be NaN, because std::map needs a strict ordering.
    return std::tie(size, lineHeight, tracking, width, extra, minimumScale, weight, tabular, lines, alignment, text) <
           std::tie(o.size, o.lineHeight, o.tracking, o.width, o.extra, o.minimumScale, o.weight, o.tabular, o.lines,
                    o.alignment, o.text);
  }
};

// `extra` is the font's scale for a layout and the offered height for a measure.
Key keyOf(const TextRequest& r, double extra, int lines) {
  // An absent width is keyed as -1, which keeps it apart from an offered width of 0.
  return Key{r.text, r.font.size, r.font.lineHeight, r.font.tracking, r.width ? *r.width : -1.0, extra,
             r.minimumScaleFactor, static_cast<int>(r.font.weight), r.font.monospacedDigit ? 1 : 0, lines,
             static_cast<int>(r.alignment)};
}

// Bitmap fonts (the colour emoji) come in one pixel size; scale them to the size asked for, as a
// desktop's font configuration does.
constexpr const char* kScaleBitmapFonts = R"(<?xml version="1.0"?>
<fontconfig>
  <match target="font">
    <test name="outline" compare="eq"><bool>false</bool></test>
    <edit name="pixelsizefixupfactor" mode="assign">
      <divide><name target="pattern">pixelsize</name><name target="font">pixelsize</name></divide>
    </edit>
  </match>
  <match target="font">
    <test name="outline" compare="eq"><bool>false</bool></test>
    <edit name="matrix" mode="assign">
      <times>
        <name>matrix</name>
        <matrix>
          <name>pixelsizefixupfactor</name><double>0</double>
          <double>0</double><name>pixelsizefixupfactor</name>
        </matrix>
      </times>
    </edit>
  </match>
  <match target="font">
    <test name="outline" compare="eq"><bool>false</bool></test>
    <edit name="size" mode="assign"><divide><name>size</name><name>pixelsizefixupfactor</name></divide></edit>
  </match>
</fontconfig>
)";

// Whether text systems become the process's default font configuration.
std::atomic<bool> gServesWholeProcess{false};

// How far a broken line may reach past its width before it counts as cut.
constexpr double kOverhang = 0.25;

// Owns one reference to a layout. Moving empties the source, so the reference is dropped once;
// copying is deleted because a second owner would drop it again.
struct LayoutRef {
  PangoLayout* layout = nullptr;
  LayoutRef() = default;
  explicit LayoutRef(PangoLayout* l) : layout(l) {}
  LayoutRef(const LayoutRef&) = delete;
  LayoutRef(LayoutRef&& o) noexcept : layout(o.layout) { o.layout = nullptr; }
  ~LayoutRef() {
    if (layout) g_object_unref(layout);
  }
};

// Characters that draw nothing of their own (controls, joiners, variation selectors, tags): no font needs
// to cover them.
bool drawsNothing(gunichar c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return true;
  if ((c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE0FFF)) return true;
  return false;
}

// The machine's font configuration, loaded on the first fallback and kept for the process. It is loaded
// on its own rather than taken as fontconfig's current one, which may be a text system's private one.
struct SystemFonts {
  std::mutex mutex;
  FcConfig* config = nullptr;
  std::atomic<bool> loaded{false};

  static SystemFonts& shared() {
    static auto* fonts = new SystemFonts;  // kept to the end of the process, as fontconfig keeps its own
    return *fonts;
  }

  // A face the system chose: its file and its family.
  struct Face {
    std::string file, family;
  };

  // The faces that together cover most of `wanted`, best first for a sans-serif face of `weight` (an
  // OpenType weight) in the language the characters suggest; one face per file. Empty when no system
  // font covers any of it.
  std::vector<Face> facesCovering(const FcCharSet* wanted, int weight) {
    std::lock_guard lock(mutex);
    if (!config) {
      config = FcInitLoadConfigAndFonts();
      loaded = true;
      if (!config) return {};
    }
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(weight));
    FcPatternAddCharSet(pattern, FC_CHARSET, const_cast<FcCharSet*>(wanted));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (const char* lang = languageOf(wanted)) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(config, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    std::vector<Face> faces;
    if (!sorted) return faces;
    FcCharSet* left = FcCharSetCopy(const_cast<FcCharSet*>(wanted));
    for (int i = 0; i < sorted->nfont && FcCharSetCount(left) > 0; ++i) {
      FcCharSet* covers = nullptr;
      FcChar8* file = nullptr;
      FcChar8* family = nullptr;
      if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &covers) != FcResultMatch ||
          FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
          FcPatternGetString(sorted->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch) {
        continue;
      }
      if (FcCharSetIntersectCount(covers, left) == 0) continue;
      FcCharSet* rest = FcCharSetSubtract(left, covers);
      FcCharSetDestroy(left);
      left = rest;
      std::string path(reinterpret_cast<const char*>(file));
      if (std::none_of(faces.begin(), faces.end(), [&](const Face& f) { return f.file == path; })) {
        faces.push_back({std::move(path), reinterpret_cast<const char*>(family)});
      }
    }
    FcCharSetDestroy(left);
    FcFontSetDestroy(sorted);
    return faces;
  }

  // The language Han characters are read in, as the platform reads them: Japanese with kana beside them,
  // Korean with Hangul, else Simplified Chinese. Null for other scripts.
  static const char* languageOf(const FcCharSet* chars) {
    auto any = [&](FcChar32 from, FcChar32 to) {
      for (FcChar32 c = from; c <= to; ++c) {
        if (FcCharSetHasChar(chars, c)) return true;
      }
      return false;
    };
    if (any(0x3040, 0x30FF) || any(0x31F0, 0x31FF)) return "ja";
    if (any(0x1100, 0x11FF) || any(0x3130, 0x318F) || any(0xAC00, 0xD7AF)) return "ko";
    if (any(0x3400, 0x4DBF) || any(0x4E00, 0x9FFF) || any(0xF900, 0xFAFF)) return "zh-cn";
    return nullptr;
  }
};

// Fontconfig's XML for `s` as text.
std::string xmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

struct TextSystem::Impl {
  FcConfig* config = nullptr;
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  std::map<Key, LayoutRef> layouts;
  std::map<Key, TextMeasure> measures;
  // What the layer's own fonts cover (at every weight), computed on the first text beyond ASCII; then, by
  // weight, the characters already dealt with: covered by the layer, or asked of the system for that
  // weight (so a bold text still asks for a bold face after a regular one was added).
  FcCharSet* coverage = nullptr;
  std::map<int, FcCharSet*> handled;
  std::vector<std::filesystem::path> fallbackFiles;
  std::vector<std::string> fallbackFamilies;
  int lookups = 0;

  ~Impl() {
    for (auto& [weight, set] : handled) FcCharSetDestroy(set);
    if (coverage) FcCharSetDestroy(coverage);
    layouts.clear();
    if (context) g_object_unref(context);
    if (fontMap) g_object_unref(fontMap);
    if (config) FcConfigDestroy(config);
  }

  // Makes sure the loaded fonts cover `text` at `weight` where the system has fonts for it: characters
  // no loaded font has are looked up once per weight, and the files that cover them are added.
  void coverText(const std::string& text, PangoWeight weight) {
    bool ascii = true;
    for (unsigned char c : text) {
      if (c >= 0x80) {
        ascii = false;
        break;
      }
    }
    if (ascii) return;  // the layer's text font covers ASCII
    if (!coverage) {
      coverage = FcCharSetCreate();
      if (FcFontSet* set = FcConfigGetFonts(config, FcSetApplication)) {
        for (int i = 0; i < set->nfont; ++i) {
          FcCharSet* cs = nullptr;
          if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch) FcCharSetMerge(coverage, cs, nullptr);
        }
      }
    }
    FcCharSet*& done = handled[weight];
    if (!done) {
      done = FcCharSetCreate();
      FcCharSetMerge(done, coverage, nullptr);
    }
    FcCharSet* missing = nullptr;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
      gunichar c = g_utf8_get_char_validated(p, -1);
      if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) break;  // Pango shows bad UTF-8 itself
      if (drawsNothing(c) || FcCharSetHasChar(done, c)) continue;
      if (!missing) missing = FcCharSetCreate();
      FcCharSetAddChar(missing, c);
    }
    if (!missing) return;
    ++lookups;
    bool added = false;
    for (const SystemFonts::Face& face : SystemFonts::shared().facesCovering(missing, weight)) {
      if (std::find(fallbackFiles.begin(), fallbackFiles.end(), face.file) == fallbackFiles.end()) {
        if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(face.file.c_str()))) continue;
        fallbackFiles.emplace_back(face.file);
        added = true;
      }
      // A file may hold faces for several languages (a CJK collection): the family the system chose
      // comes after the layer's, so Pango takes it before the file's other faces.
      if (std::find(fallbackFamilies.begin(), fallbackFamilies.end(), face.family) == fallbackFamilies.end()) {
        std::string rule = "<?xml version=\"1.0\"?><fontconfig><match target=\"pattern\"><edit name=\"family\" "
                           "mode=\"append\"><string>" + xmlEscaped(face.family) + "</string></edit></match></fontconfig>";
        if (FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rule.c_str()), FcFalse)) {
          fallbackFamilies.push_back(face.family);
          added = true;
        }
      }
    }
    if (added) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fontMap));
    // Asked once for this weight: what no system font had stays a box rather than a new lookup each time.
    FcCharSetMerge(done, missing, nullptr);
    FcCharSetDestroy(missing);
  }

  // The Pango layout of `r` with its font scaled by `scale`, at most `maxLines` lines (0: any number).
  PangoLayout* layoutFor(const TextRequest& r, double scale, int maxLines) {
    Key key = keyOf(r, scale, maxLines);
    if (auto it = layouts.find(key); it != layouts.end()) return it->second.layout;
    coverText(r.text, pangoWeight(r.font.weight));
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, "Inter");
    pango_font_description_set_absolute_size(desc, r.font.size * scale * PANGO_SCALE);
    pango_font_description_set_weight(desc, pangoWeight(r.font.weight));
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);

    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(std::lround(r.font.tracking * scale * PANGO_SCALE))));
    pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(static_cast<int>(std::lround(r.font.lineHeight * scale * PANGO_SCALE))));
    if (r.font.monospacedDigit) pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);

    pango_layout_set_text(layout, r.text.data(), static_cast<int>(r.text.size()));
    pango_layout_set_alignment(layout, r.alignment == TextAlignment::center   ? PANGO_ALIGN_CENTER
                                       : r.alignment == TextAlignment::trailing ? PANGO_ALIGN_RIGHT
                                                                                : PANGO_ALIGN_LEFT);
    if (r.width) {
      pango_layout_set_width(layout, static_cast<int>(std::floor(*r.width * PANGO_SCALE)));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      if (maxLines > 0) {
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_height(layout, -maxLines);
      }
    }
    layouts.emplace(std::move(key), LayoutRef(layout));
    return layout;
  }

  // The outcome of one layout attempt at one scale; truncated tells measure to try a smaller font.
  struct Fit {
    Size size;
    int lines;
    bool truncated;
  };

  // Lays the text out through the cache and reads back its size. The height comes from the line
  // count and the requested line height, not from Pango's extents: 3 lines of 20 at scale 0.5 are
  // 30 high.
  Fit fit(const TextRequest& r, double scale, int maxLines) {
    PangoLayout* layout = layoutFor(r, scale, maxLines);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    int lines = pango_layout_get_line_count(layout);
    double width = logical.width / static_cast<double>(PANGO_SCALE);
    bool truncated = pango_layout_is_ellipsized(layout);
    // Rounded up to hundredths, so 40.123 is reported as 40.13 and a frame of that width still
    // holds the text.
    width = std::ceil(width * 100) / 100;
    if (r.width) {
      // A line wider than the offer is cut; Pango's trailing letter spacing may overhang a little.
      if (width > *r.width + kOverhang) truncated = true;
      // An overhang within the tolerance is not reported: with an offer of 100, a line of 100.2
      // counts as fitting and measures 100.
      width = std::min(width, *r.width);
    }
    double height = lines * r.font.lineHeight * scale;
    return {{width, height}, lines, truncated};
  }
};

// One Inter file for each of the nine FontWeight cases, then the colour emoji. The constructor
// throws if one of the files it is given is missing.
std::vector<std::filesystem::path> TextSystem::defaultFontFiles() {
  std::vector<std::filesystem::path> files;
  for (const char* w : {"Thin", "ExtraLight", "Light", "Regular", "Medium", "SemiBold", "Bold", "ExtraBold", "Black"}) {
    files.emplace_back(std::string("/usr/share/fonts/opentype/inter/Inter-") + w + ".otf");
  }
  files.emplace_back("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");
  return files;
}

void TextSystem::serveWholeProcess() { gServesWholeProcess.store(true); }

TextSystem::TextSystem(const std::vector<std::filesystem::path>& fontFiles) : impl_(std::make_unique<Impl>()) {
  impl_->config = FcConfigCreate();
  if (!FcConfigParseAndLoadFromMemory(impl_->config, reinterpret_cast<const FcChar8*>(kScaleBitmapFonts), FcTrue)) {
    throw std::runtime_error("the font configuration could not be set up");
  }
  for (const auto& f : fontFiles) {
    if (!std::filesystem::exists(f)) throw std::runtime_error("font file not found: " + f.string());
    if (!FcConfigAppFontAddFile(impl_->config, reinterpret_cast<const FcChar8*>(f.c_str()))) {
      throw std::runtime_error("font file could not be loaded: " + f.string());
    }
  }
  // Before the font map: its start-up loads the process's default configuration unless there is one.
  if (gServesWholeProcess.load() && !FcConfigSetCurrent(impl_->config)) {
    throw std::runtime_error("the font configuration could not be made the process's own");
  }
  impl_->fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!impl_->fontMap) throw std::runtime_error("the text system needs Cairo's FreeType fonts");
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(impl_->fontMap), impl_->config);
  impl_->context = pango_font_map_create_context(impl_->fontMap);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(impl_->context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(impl_->context, FALSE);
  pango_context_set_language(impl_->context, pango_language_from_string("en"));
}

TextSystem::~TextSystem() = default;

// Finds the line cap, then the font scale, and caches the answer. Scaling is tried just when the
// text is cut at full size and the request allows a factor below 1.
TextMeasure TextSystem::measure(const TextRequest& r) {
  Key key = keyOf(r, r.height ? *r.height : -1.0, r.lineLimit.value_or(0));
  if (auto it = impl_->measures.find(key); it != impl_->measures.end()) return it->second;

  // Lines: the limit, and no more than the height holds (never fewer than one).
  int maxLines = r.lineLimit ? std::max(1, *r.lineLimit) : 0;
  if (r.width && r.height) {
    // The small addition keeps a height that is a hair short through rounding from losing a line:
    // 59.9999999 over 20 still gives 3. A height of 10 over 20 gives 0 and is raised to 1.
    int fitting = std::max(1, static_cast<int>(std::floor(*r.height / r.font.lineHeight + 1e-6)));
    maxLines = maxLines ? std::min(maxLines, fitting) : fitting;
  }
  if (!r.width) maxLines = 0;  // unbroken: one line per paragraph

  double scale = 1;
  Impl::Fit f = impl_->fit(r, 1, maxLines);
  if (f.truncated && r.minimumScaleFactor < 1) {
    // The largest scale at which the text fits, to 1/100.
    Impl::Fit smallest = impl_->fit(r, r.minimumScaleFactor, maxLines);
    if (smallest.truncated) {
      scale = r.minimumScaleFactor;
      f = smallest;
    } else {
      // Bisection in which lo is a scale known to fit and hi one known to cut. From 0.5 to 1 it
      // tries 0.75; if that fits, 0.875; if that cuts, 0.812. Keep best in step with lo, because
      // both are returned together.
      double lo = r.minimumScaleFactor, hi = 1;
      Impl::Fit best = smallest;
      while (hi - lo > 0.01) {
        // Rounding down to thousandths keeps mid between the two bounds, since they are more than
        // 0.01 apart, and limits how many different layouts enter the cache.
        double mid = std::floor((lo + hi) / 2 * 1000) / 1000;
        Impl::Fit m = impl_->fit(r, mid, maxLines);
        if (m.truncated) {
          hi = mid;
        } else {
          lo = mid;
          best = m;
        }
      }
      scale = lo;
      f = best;
    }
  }
  TextMeasure m;
  m.size = f.size;
  m.scale = scale;
  m.lines = f.lines;
  m.truncated = f.truncated;
  m.wrapWidth = r.width;
  m.maxLines = maxLines;
  impl_->measures.emplace(std::move(key), m);
  return m;
}

namespace {

// Where a text is drawn from: one set in a frame narrower than its wrap width is aligned within its
// own frame.
Point drawingOrigin(const TextRequest& r, const TextMeasure& m, Point origin, double frameWidth) {
  double dx = 0;
  if (m.wrapWidth && r.alignment != TextAlignment::leading) {
    double extra = *m.wrapWidth - frameWidth;
    dx = r.alignment == TextAlignment::center ? -extra / 2 : -extra;
  }
  return {origin.x + dx, origin.y};
}

}  // namespace

void TextSystem::draw(cairo_t* cr, const TextRequest& r, Point origin, double frameWidth, ColorValue colour) {
  TextMeasure m = measure(r);
  PangoLayout* layout = impl_->layoutFor(r, m.scale, m.maxLines);
  const Point at = drawingOrigin(r, m, origin, frameWidth);
  cairo_save(cr);
  cairo_move_to(cr, at.x, at.y);
  cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

std::optional<Rect> TextSystem::inkBounds(const TextRequest& r, Point origin, double frameWidth) {
  TextMeasure m = measure(r);
  PangoLayout* layout = impl_->layoutFor(r, m.scale, m.maxLines);
  PangoRectangle ink;
  pango_layout_get_extents(layout, &ink, nullptr);
  if (ink.width <= 0 || ink.height <= 0) return std::nullopt;
  const Point at = drawingOrigin(r, m, origin, frameWidth);
  const double unit = PANGO_SCALE;
  return Rect{at.x + ink.x / unit, at.y + ink.y / unit, ink.width / unit, ink.height / unit};
}

// Gives one unrounded logical width per laid-out line, top to bottom. An iterator starts on the
// first line, hence the do-while; an empty text still has one line.
std::vector<double> TextSystem::lineWidths(const TextRequest& r) {
  TextMeasure m = measure(r);
  PangoLayout* layout = impl_->layoutFor(r, m.scale, m.maxLines);
  std::vector<double> widths;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    widths.push_back(logical.width / static_cast<double>(PANGO_SCALE));
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return widths;
}

int TextSystem::missingGlyphs(const TextRequest& r) {
  TextMeasure m = measure(r);
  return pango_layout_get_unknown_glyphs_count(impl_->layoutFor(r, m.scale, m.maxLines));
}

std::vector<TextSystem::Run> TextSystem::runs(const TextRequest& r) {
  TextMeasure m = measure(r);
  PangoLayout* layout = impl_->layoutFor(r, m.scale, m.maxLines);
  const char* text = pango_layout_get_text(layout);
  std::vector<Run> runs;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    if (!run) continue;  // the end of a line
    Run out;
    out.text.assign(text + run->item->offset, static_cast<size_t>(run->item->length));
    if (PangoFont* font = run->item->analysis.font) {
      PangoFontDescription* desc = pango_font_describe(font);
      if (const char* family = pango_font_description_get_family(desc)) out.family = family;
      out.weight = pango_font_description_get_weight(desc);
      pango_font_description_free(desc);
    }
    runs.push_back(std::move(out));
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  return runs;
}

int TextSystem::systemFontLookups() const { return impl_->lookups; }

std::vector<std::filesystem::path> TextSystem::fallbackFontFiles() const { return impl_->fallbackFiles; }

bool TextSystem::systemConfigurationLoaded() { return SystemFonts::shared().loaded; }

}  // namespace ui
