// Text in scripts the layer's fonts lack (Han, Kana, Hangul, Arabic, Hebrew) is drawn from the machine's
// fonts that cover it, at the text's weight, while Inter stays the font of everything it covers; text
// Inter and the emoji font cover never consults the machine's fonts.
//
// A case whose characters no font on this machine covers is skipped, naming them (scripts/setup.sh
// installs fonts-noto-cjk for Han, Kana and Hangul; DejaVu covers Arabic and Hebrew).
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <glib.h>

#include <ostream>
#include <string>
#include <vector>

#include "UI/Font.h"
#include "UI/TextSystem.h"

namespace ui {
namespace {

TextRequest request(std::string s, Font font = Font::body()) {
  TextRequest r;
  r.text = std::move(s);
  r.font = resolve(font);
  return r;
}

std::vector<gunichar> characters(const std::string& s) {
  std::vector<gunichar> out;
  for (const char* p = s.c_str(); *p; p = g_utf8_next_char(p)) out.push_back(g_utf8_get_char(p));
  return out;
}

// The characters of `s` (spaces aside) that no font of the machine covers, from the machine's own
// configuration loaded here, apart from the text system's.
std::string uncovered(const std::string& s) {
  static FcCharSet* all = [] {
    FcCharSet* set = FcCharSetCreate();
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (FcFontSet* fonts = config ? FcConfigGetFonts(config, FcSetSystem) : nullptr) {
      for (int i = 0; i < fonts->nfont; ++i) {
        FcCharSet* cs = nullptr;
        if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch) FcCharSetMerge(set, cs, nullptr);
      }
    }
    if (config) FcConfigDestroy(config);
    return set;
  }();
  std::string missing;
  for (gunichar c : characters(s)) {
    if (c == ' ' || FcCharSetHasChar(all, c)) continue;
    char buf[8];
    missing.append(buf, static_cast<size_t>(g_unichar_to_utf8(c, buf)));
  }
  return missing;
}

#define SKIP_UNLESS_THE_MACHINE_COVERS(text)                                                         \
  if (std::string missing = uncovered(text); !missing.empty())                                       \
  GTEST_SKIP() << "no font on this machine covers \"" << missing << "\" (install fonts-noto-cjk)"

bool isInter(const TextSystem::Run& run) { return run.family == "Inter"; }

struct Script {
  const char* name;
  const char* text;
  const char* language;  // the language its Han characters are read in, if any
};

// The family the machine's configuration matches for a sans-serif face of `text` in `language`.
std::string machineFamily(const std::string& text, const char* language) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* cs = FcCharSetCreate();
  for (gunichar c : characters(text)) {
    if (c != ' ') FcCharSetAddChar(cs, c);
  }
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddCharSet(pattern, FC_CHARSET, cs);
  if (language) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  std::string family;
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) family = reinterpret_cast<char*>(name);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(cs);
  FcConfigDestroy(config);
  return family;
}

void PrintTo(const Script& s, std::ostream* os) { *os << s.name << " \"" << s.text << "\""; }

class ScriptFallbackTest : public testing::TestWithParam<Script> {};

TEST_P(ScriptFallbackTest, IsDrawnWithNoBoxesFromAMachineFontThatCoversIt) {
  const Script& script = GetParam();
  SKIP_UNLESS_THE_MACHINE_COVERS(script.text);
  TextSystem text;
  TextRequest r = request(script.text);
  EXPECT_EQ(text.missingGlyphs(r), 0);
  EXPECT_EQ(text.systemFontLookups(), 1);
  ASSERT_FALSE(text.fallbackFontFiles().empty());
  EXPECT_TRUE(TextSystem::systemConfigurationLoaded());
  // Every run of the script is set in a machine font, none in the layer's fonts.
  for (const TextSystem::Run& run : text.runs(r)) {
    if (run.text == " ") continue;
    EXPECT_FALSE(isInter(run)) << run.text;
    EXPECT_NE(run.family, "Noto Color Emoji") << run.text;
    EXPECT_FALSE(run.family.empty()) << run.text;
    // The face the machine itself would choose, not just any face of the file that holds it.
    EXPECT_EQ(run.family, machineFamily(script.text, script.language)) << run.text;
  }
  // A real face at the text's size: the text is as tall as its style's line, and about as wide as its
  // characters at that size (a box per character would be neither empty nor this text's width).
  TextMeasure m = text.measure(r);
  EXPECT_EQ(m.lines, 1);
  EXPECT_GT(m.size.width, 0.3 * r.font.size * characters(script.text).size());
  EXPECT_LT(m.size.width, 1.2 * r.font.size * characters(script.text).size());

  // The same characters again, in another text of the same weight, need no second lookup.
  std::string again = std::string(script.text) + " " + script.text;
  EXPECT_EQ(text.missingGlyphs(request(again)), 0);
  EXPECT_EQ(text.systemFontLookups(), 1);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptFallbackTest,
                         testing::Values(Script{"Han", "香港默认", "zh-cn"}, Script{"Kana", "とうきょうタワー", "ja"},
                                         Script{"Hangul", "서울", "ko"}, Script{"Arabic", "القاهرة", nullptr},
                                         Script{"Hebrew", "ירושלים", nullptr}),
                         [](const testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

TEST(FontFallbackTest, TextTheLayersFontsCoverNeverConsultsTheMachinesFonts) {
  bool loadedBefore = TextSystem::systemConfigurationLoaded();
  TextSystem text;
  for (const char* s : {"Connected to Tokyo", "Zürich — 12 °C, São Paulo · 3 ms…", "Ελληνικά Кириллица",
                        "🇯🇵 Tokyo 🌍", "↑ 1.2 MB/s ↓ 300 KB/s", "Zürich\nGenève\t2 °C",
                        "👩\u200D💻 ❤\uFE0F 1\uFE0F\u20E3"}) {
    for (Font font : {Font::body(), Font::headline(), Font::caption2()}) {
      TextRequest r = request(s, font);
      EXPECT_EQ(text.missingGlyphs(r), 0) << s;
      r.width = 60;
      text.measure(r);
    }
  }
  EXPECT_EQ(text.systemFontLookups(), 0);
  EXPECT_TRUE(text.fallbackFontFiles().empty());
  // Each test runs in a process of its own under ctest, so this holds there; run together, an earlier
  // test may have loaded the configuration already.
  if (!loadedBefore) {
    EXPECT_FALSE(TextSystem::systemConfigurationLoaded());
  }
}

TEST(FontFallbackTest, InterStaysFirstForLatinInAMixedTextAndMeasuresTheSameAfterAFallback) {
  const std::string latin = "Tokyo Osaka";
  const std::string mixed = "Tokyo 東京 Osaka";
  SKIP_UNLESS_THE_MACHINE_COVERS(mixed);
  TextSystem text;
  double before = text.measure(request(latin)).size.width;
  std::vector<TextSystem::Run> runs = text.runs(request(mixed));
  EXPECT_EQ(text.missingGlyphs(request(mixed)), 0);
  ASSERT_GE(runs.size(), 3u);
  // Spaces may go with either neighbour; every letter is in the run of its own script's font.
  std::string latinSeen, hanSeen;
  for (const TextSystem::Run& run : runs) {
    std::string letters;
    for (char c : run.text) {
      if (c != ' ') letters += c;
    }
    if (letters.empty()) continue;
    bool han = letters.find("東") != std::string::npos || letters.find("京") != std::string::npos;
    if (han) {
      EXPECT_FALSE(isInter(run)) << run.text;
      hanSeen += letters;
    } else {
      EXPECT_TRUE(isInter(run)) << run.text << " in " << run.family;
      latinSeen += letters;
    }
  }
  EXPECT_EQ(hanSeen, "東京");
  EXPECT_EQ(latinSeen, "TokyoOsaka");
  // With the machine's font added, what the layer's fonts cover is set in the same faces as before.
  TextSystem fresh;
  for (const char* s : {"Tokyo Osaka", "🇯🇵 Tokyo ✈ ☀", "↑ 1.2 MB/s · 3 ms…", "Zürich — 12 °C"}) {
    for (Font font : {Font::body(), Font::headline()}) {
      std::vector<TextSystem::Run> after = text.runs(request(s, font)), alone = fresh.runs(request(s, font));
      ASSERT_EQ(after.size(), alone.size()) << s;
      for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].text, alone[i].text) << s;
        EXPECT_EQ(after[i].family, alone[i].family) << s << ": " << alone[i].text;
        EXPECT_EQ(after[i].weight, alone[i].weight) << s << ": " << alone[i].text;
      }
    }
  }
  EXPECT_TRUE(fresh.fallbackFontFiles().empty());
  // And measures the same, to the hundredth.
  EXPECT_EQ(text.measure(request(latin + " ")).size.width, fresh.measure(request(latin + " ")).size.width);
  EXPECT_EQ(before, fresh.measure(request(latin)).size.width);
}

TEST(FontFallbackTest, ABoldTextTakesTheMachinesBoldFaceWhenItHasOne) {
  const std::string han = "香港";
  SKIP_UNLESS_THE_MACHINE_COVERS(han);
  // Whether the machine has a face of at least semibold weight for these characters.
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* cs = FcCharSetCreate();
  for (gunichar c : characters(han)) FcCharSetAddChar(cs, c);
  FcPatternAddCharSet(pattern, FC_CHARSET, cs);
  FcObjectSet* os = FcObjectSetBuild(FC_WEIGHT, nullptr);
  FcFontSet* faces = FcFontList(config, pattern, os);
  bool machineHasBold = false;
  for (int i = 0; faces && i < faces->nfont; ++i) {
    double w = 0;
    if (FcPatternGetDouble(faces->fonts[i], FC_WEIGHT, 0, &w) == FcResultMatch && w >= FC_WEIGHT_DEMIBOLD) {
      machineHasBold = true;
    }
  }
  if (faces) FcFontSetDestroy(faces);
  FcObjectSetDestroy(os);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(cs);
  FcConfigDestroy(config);
  if (!machineHasBold) GTEST_SKIP() << "no font on this machine draws \"" << han << "\" at a bold weight";

  TextSystem text;
  std::vector<TextSystem::Run> regular = text.runs(request(han, Font::body()));
  size_t regularFiles = text.fallbackFontFiles().size();
  std::vector<TextSystem::Run> bold = text.runs(request(han, Font::body().withWeight(FontWeight::bold)));
  ASSERT_EQ(regular.size(), 1u);
  ASSERT_EQ(bold.size(), 1u);
  EXPECT_LT(regular[0].weight, 600) << regular[0].family;
  EXPECT_GE(bold[0].weight, 600) << bold[0].family;
  // The bold text asked again, for its weight, and took the bold face's file as well.
  EXPECT_EQ(text.systemFontLookups(), 2);
  EXPECT_GT(text.fallbackFontFiles().size(), regularFiles);
  EXPECT_EQ(text.missingGlyphs(request(han, Font::body().withWeight(FontWeight::bold))), 0);
}

TEST(FontFallbackTest, CharactersNoMachineFontHasAreAskedForOnceAndStayBoxes) {
  // A character of a private use plane, which no font is expected to define.
  const std::string unknown = "\xF3\xB0\x80\x81";  // U+F0001
  if (uncovered(unknown).empty()) GTEST_SKIP() << "a font on this machine covers U+F0001";
  TextSystem text;
  EXPECT_EQ(text.missingGlyphs(request("A" + unknown)), 1);
  EXPECT_EQ(text.missingGlyphs(request(unknown + "B")), 1);
  EXPECT_EQ(text.systemFontLookups(), 1);
  EXPECT_TRUE(text.fallbackFontFiles().empty());
}

}  // namespace
}  // namespace ui
