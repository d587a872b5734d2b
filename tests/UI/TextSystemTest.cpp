// The Pango text system on the layer's own fonts: one-line ideal widths, breaking at words, line limits
// and heights that end the text with an ellipsis, shrinking to a minimum scale, tabular figures.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <cstdlib>

#include "UI/Font.h"
#include "UI/TextSystem.h"

namespace ui {
namespace {

// The function-local static is built on the first call and then kept, so the tests share one
// system and any state it gathers. Tests that need another instance construct their own.
TextSystem& text() {
  static TextSystem system;
  return system;
}

// The font is resolved here because a request carries a resolved font, not a style. Width, height,
// line limit and minimum scale are left untouched, so a plain request measures the ideal size and
// each test adds just the constraint it is about.
TextRequest request(std::string s, Font font = Font::body()) {
  TextRequest r;
  r.text = std::move(s);
  r.font = resolve(font);
  return r;
}

const std::string kSentence = "The quick brown fox jumps over the lazy dog";

TEST(TextSystemTest, TheIdealSizeIsOneLineOfTheStylesLineHeight) {
  TextMeasure m = text().measure(request(kSentence));
  EXPECT_EQ(m.lines, 1);
  EXPECT_FALSE(m.truncated);
  EXPECT_EQ(m.size.height, 16);
  EXPECT_GT(m.size.width, 200);
  EXPECT_LT(m.size.width, 320);
}

TEST(TextSystemTest, NarrowerWidthsBreakAtWordsIntoMoreLines) {
  // The widths are taken as fractions of the measured ideal, so the rows do not depend on exact
  // glyph widths. At 0.6 one line cannot hold the text; at 0.3 three lines cover only about 0.9 of
  // it, so four is the least.
  double ideal = text().measure(request(kSentence)).size.width;
  struct Row {
    double fraction;
    int minLines;
  };
  for (Row row : {Row{0.6, 2}, Row{0.3, 4}}) {
    TextRequest r = request(kSentence);
    r.width = ideal * row.fraction;
    TextMeasure m = text().measure(r);
    EXPECT_GE(m.lines, row.minLines) << row.fraction;
    EXPECT_LE(m.size.width, *r.width) << row.fraction;
    EXPECT_EQ(m.size.height, m.lines * 16) << row.fraction;
    EXPECT_FALSE(m.truncated) << row.fraction;
    // Word breaks: no line ends inside a word, so every line is narrower than the width.
    for (double w : text().lineWidths(r)) EXPECT_LE(w, *r.width + 0.25);
  }
}

TEST(TextSystemTest, ALineLimitOrAShortHeightEndsTheTextTruncated) {
  double ideal = text().measure(request(kSentence)).size.width;
  struct Row {
    const char* name;
    std::optional<int> lineLimit;
    std::optional<double> height;
    int lines;
  };
  // At 0.3 of the ideal width the sentence needs at least four lines, so each of these rows has to
  // cut it. A height of 20 holds one 16-point line, as two need 32. In the last row the height of
  // 17 is stricter than the limit of two lines, and the stricter one decides.
  for (Row row : {Row{"limit 1", 1, {}, 1}, Row{"limit 2", 2, {}, 2}, Row{"height for one line", {}, 20.0, 1},
                  Row{"limit 2 in a height for one", 2, 17.0, 1}}) {
    TextRequest r = request(kSentence);
    r.width = ideal * 0.3;
    r.lineLimit = row.lineLimit;
    r.height = row.height;
    TextMeasure m = text().measure(r);
    EXPECT_EQ(m.lines, row.lines) << row.name;
    EXPECT_TRUE(m.truncated) << row.name;
    EXPECT_LE(m.size.width, *r.width) << row.name;
  }
}

TEST(TextSystemTest, AMinimumScaleFactorShrinksTheFontUntilTheTextFits) {
  double ideal = text().measure(request("Connecting to Tokyo")).size.width;
  TextRequest r = request("Connecting to Tokyo");
  // A width of 0.9 of the ideal needs a scale near 0.9, above the minimum of 0.8, so shrinking
  // alone is enough. The range 0.85 to 0.95 leaves room for widths that do not follow the font
  // size exactly.
  r.width = ideal * 0.9;
  r.lineLimit = 1;
  r.minimumScaleFactor = 0.8;
  TextMeasure m = text().measure(r);
  EXPECT_FALSE(m.truncated);
  EXPECT_LT(m.scale, 0.95);
  EXPECT_GE(m.scale, 0.85);
  EXPECT_LT(m.size.height, 16);

  // Too long to fit even at the minimum: the minimum, truncated.
  r.width = ideal * 0.5;
  // The request keeps its one-line limit and its 0.8 minimum from above. Fitting half the width
  // would take a scale near 0.5, so shrinking stops at the minimum and the rest is cut.
  m = text().measure(r);
  EXPECT_EQ(m.scale, 0.8);
  EXPECT_TRUE(m.truncated);
}

TEST(TextSystemTest, MonospacedDigitsMakeEveryFigureTheSameWidth) {
  double ones = text().measure(request("1111", Font::callout())).size.width;
  double eights = text().measure(request("8888", Font::callout())).size.width;
  // This check gives the next one its meaning: if ones and eights were equally wide by default,
  // the tabular comparison would pass even with monospacedDigits() doing nothing.
  EXPECT_LT(ones, eights - 1) << "Inter's proportional figures differ in width";
  double tabularOnes = text().measure(request("1111", Font::callout().monospacedDigits())).size.width;
  double tabularEights = text().measure(request("8888", Font::callout().monospacedDigits())).size.width;
  EXPECT_NEAR(tabularOnes, tabularEights, 0.01);
}

TEST(TextSystemTest, HeavierWeightsAndLargerStylesAreWider) {
  double regular = text().measure(request("Global", Font::title3())).size.width;
  double semibold = text().measure(request("Global", Font::title3().withWeight(FontWeight::semibold))).size.width;
  double caption = text().measure(request("Global", Font::caption())).size.width;
  EXPECT_GT(semibold, regular);
  EXPECT_GT(regular, caption);
}

TEST(TextSystemTest, EmojiAreMeasuredFromTheEmojiFontAtTheTextsSize) {
  // The colour emoji font has one bitmap size (109 pixels); unscaled, an emoji measured 136 points.
  for (const char* emoji : {"🌍", "🇯🇵"}) {
    // The bounds come to 11.7 and 20.8 points for 13-point text. The flag is two code points drawn
    // as one glyph, so it is held to the same range as the single globe.
    TextMeasure m = text().measure(request(emoji));
    EXPECT_GT(m.size.width, 13 * 0.9) << emoji;
    EXPECT_LT(m.size.width, 13 * 1.6) << emoji;
  }
}

TEST(TextSystemTest, TwoTextSystemsMeasureAlike) {
  // Both systems are alive at once, and the shared one may already have measured other texts, so
  // equal results show that neither earlier use nor a second instance changes a measure.
  TextSystem other;
  TextRequest r = request(kSentence, Font::subheadline());
  r.width = 100;
  TextMeasure a = text().measure(r), b = other.measure(r);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.lines, b.lines);
}

TEST(TextSystemTest, AMissingFontFileIsNamedInTheError) {
  try {
    // The constructor itself has to throw: FAIL() is reached only if it returns. The path in the
    // message is what tells a user which file to install.
    TextSystem broken({"/nonexistent/Inter-Regular.otf"});
    FAIL() << "a missing font was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/Inter-Regular.otf"), std::string::npos) << e.what();
  }
}

TEST(TextSystemTest, TheStylesFollowTheMacTable) {
  struct Row {
    Font font;
    double size, lineHeight;
    FontWeight weight;
  };
  // bold() is relative to the style: it takes title3 to semibold, but headline, already bold, to
  // heavy. withWeight() sets the weight outright, as the footnote row shows.
  for (const Row& row : {Row{Font::title3().bold(), 15, 20, FontWeight::semibold},
                         Row{Font::headline(), 13, 16, FontWeight::bold},
                         Row{Font::headline().bold(), 13, 16, FontWeight::heavy},
                         Row{Font::subheadline(), 11, 14, FontWeight::regular},
                         Row{Font::caption(), 10, 13, FontWeight::regular},
                         Row{Font::caption2(), 10, 13, FontWeight::medium},
                         Row{Font::footnote().withWeight(FontWeight::semibold), 10, 13, FontWeight::semibold},
                         Row{Font::callout(), 12, 15, FontWeight::regular},
                         Row{Font::largeTitle(), 26, 32, FontWeight::regular}}) {
    ResolvedFont r = resolve(row.font);
    EXPECT_EQ(r.size, row.size) << describe(row.font);
    EXPECT_EQ(r.lineHeight, row.lineHeight) << describe(row.font);
    EXPECT_EQ(r.weight, row.weight) << describe(row.font);
  }
  EXPECT_NEAR(resolve(Font::title3()).tracking, -0.23, 1e-9);
  EXPECT_NEAR(resolve(Font::caption()).tracking, 0.12, 1e-9);
  // A size between whole points gets a tracking in between: falling by 0.06 per point from 0.12 at
  // size 10, it is 0.12 - 0.8 * 0.06 = 0.072 at 10.8.
  EXPECT_NEAR(resolve(Font::system(10.8, FontWeight::bold)).tracking, 0.072, 1e-9);
}

// What the process's default font configuration holds, in a child process of its own (it is global):
// the layer's fonts alone once text systems serve the whole process, the system's fonts otherwise.
TEST(TextSystemTest, ServingTheWholeProcessMakesTheLayersFontsItsDefault) {
  // The threadsafe style runs the test binary again for each child instead of only forking, so the
  // child does not inherit a Fontconfig configuration that earlier tests have already set up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [](bool serve) {
    // Serving the process is switched on before the child builds its first text system. The child
    // uses a local system, not text(), so this order holds.
    if (serve) TextSystem::serveWholeProcess();
    TextSystem system;
    FcConfig* current = FcConfigGetCurrent();
    const FcFontSet* app = FcConfigGetFonts(current, FcSetApplication);
    const FcFontSet* installed = FcConfigGetFonts(current, FcSetSystem);
    // Fontconfig may return no set at all, which counts as zero fonts.
    const int appFonts = app ? app->nfont : 0, systemFonts = installed ? installed->nfont : 0;
    const bool measures = system.measure(request(kSentence)).size.width > 200;
    // Fontconfig counts faces, not files, so the served case holds only while each default font
    // file adds exactly one. The other case needs at least one font installed on the machine.
    const bool expected = serve ? appFonts == static_cast<int>(TextSystem::defaultFontFiles().size()) && systemFonts == 0
                                : appFonts == 0 && systemFonts > 0;
    // The exit status is the only thing the parent checks, so the font counts and the measurement
    // are folded into one verdict.
    std::exit(expected && measures ? 0 : 1);
  };
  EXPECT_EXIT(child(true), ::testing::ExitedWithCode(0), "") << "served: the text system's fonts only";
  EXPECT_EXIT(child(false), ::testing::ExitedWithCode(0), "") << "not served: the system's own configuration";
}

// Where a text's ink is drawn: within its line, from where it is set, and further out for a text set
// wider than its frame.
TEST(TextSystemTest, InkBoundsCoverTheDrawnText) {
  const TextRequest r = request("Hello");
  const std::optional<Rect> ink = text().inkBounds(r, {10, 20}, 100);
  ASSERT_TRUE(ink);
  const TextMeasure m = text().measure(r);
  EXPECT_GE(ink->minX(), 10);
  EXPECT_LE(ink->maxX(), 10 + m.size.width + 1);
  EXPECT_GE(ink->minY(), 20);
  EXPECT_LE(ink->maxY(), 20 + m.size.height + 1);
  // Without a lower bound on the width, a tiny rectangle inside the line would pass the four
  // checks above.
  EXPECT_GT(ink->width, m.size.width / 2);
  EXPECT_FALSE(text().inkBounds(request(""), {0, 0}, 100)) << "an empty text draws nothing";
  TextRequest centred = request(kSentence);
  // The 400-point line is centred in the 100-point frame, so it starts at (100 - 400) / 2 = -150.
  // The sentence, 200 to 320 points wide, is centred in that line, so its ink starts somewhere
  // between -110 and -50.
  centred.width = 400;
  centred.alignment = TextAlignment::center;
  const std::optional<Rect> wide = text().inkBounds(centred, {0, 0}, 100);
  ASSERT_TRUE(wide);
  EXPECT_LT(wide->minX(), 0) << "set in a 400-point line and centred in a 100-point frame, it starts left of it";
}

}  // namespace
}  // namespace ui
