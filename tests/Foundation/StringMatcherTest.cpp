// The prepared matchers give the answers of the plain functions they stand for: over hand-picked texts
// and generated ones, in locales with and without letters of their own among ASCII, and at the length limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Foundation/Locale.h"
#include "Foundation/StringComparison.h"
#include "Foundation/StringMatcher.h"

namespace {

using fnd::caseInsensitiveCompare;
using fnd::CaseInsensitiveMatcher;
using fnd::kMaxComparedTextLength;
using fnd::Locale;
using fnd::localizedStandardContains;
using fnd::StandardContainsMatcher;

// Plain ASCII collation (English, German, Swedish, Japanese, the C locale, an unknown locale), and
// locales with ASCII letters or letter pairs of their own: Turkish and Azerbaijani i/ı, Danish "aa",
// Czech "ch", Hungarian "cs" and "gy", Welsh "dd" and "ll", Croatian "lj", Lithuanian "y", Estonian "z",
// Hawaiian vowels.
const char* const kLocales[] = {"en_US", "de_DE", "sv_SE", "ja_JP", "en_US_POSIX", "xx_YY", "tr_TR", "az_AZ",
                                "da_DK", "cs_CZ", "hu_HU", "cy_GB", "hr_HR",       "lt_LT", "et_EE", "haw"};

// Hand-picked texts, a group a line.
const std::vector<std::string> kTexts = [] {
  const std::vector<std::vector<std::string>> groups = {
      {"", "a", "A", "ab", "AB", "b", "0", "1", "123", "file2", "file10"},
      {"Caf\u00E9", "cafe", "CAFE", "Cafe\u0301", "caf\u00E9 noir", "E NOIR"},  // precomposed and combining
      {"Stra\u00DFe", "STRASSE", "ss", "\u00DF", "\u1E9E"},                     // sharp s, small and capital
      {"k", "K", "\u212A", "\u212Aelvin", "kelvin"},                            // Kelvin sign
      {"s", "\u017F", "\u017Fun", "Sun"},                                       // long s
      {"i", "I", "\u0131", "\u0130", "i\u0307", "Istanbul", "istanbul", "\u0131stanbul", "\u0130stanbul"},
      {"aa", "Aa", "AA", "\u00E5", "\u00C5", "a\u030A", "Aarhus", "\u00C5rhus", "rhus"},
      {"ch", "Ch", "c", "h", "Chata", "hata", "cs", "csak", "gy", "Gyula", "yula"},
      {"dd", "Dafydd", "ll", "Llan", "lan", "lj", "Ljubljana", "jubljana", "y", "Lyra", "lira", "z", "zoo"},
      {"\u00E4", "a\u0308", "o", "\u00F6", "\u00F8", "\uFB01le", "fi", "FILE", "\uFF21\uFF22"},
      {"a-b", "a b", "a.b", " ", "-", "a\u00A0b"},             // punctuation and spaces
      {"\t", "a\tb", "a\177b", "a\nb", "\u0301", "\u200B"},    // ignorable in collation
      {"\xff", "a\377b", "\uFFFD", "ab\xc3", "\xed\xa0\x80"},  // ill-formed UTF-8, U+FFFD
  };
  std::vector<std::string> texts;
  for (const auto& group : groups) texts.insert(texts.end(), group.begin(), group.end());
  return texts;
}();

// The text with bytes outside printable ASCII as \xNN, for failure messages.
std::string shown(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return "\"" + out + "\"";
}

// How often a matcher said yes and no, to show that the texts test both answers.
struct Answers {
  int yes = 0;
  int no = 0;
  void count(bool answer) { ++(answer ? yes : no); }
};

// Every text as the needle against every text as the haystack, one matcher per needle.
void expectContainsLikePlain(const std::vector<std::string>& needles, const std::vector<std::string>& haystacks,
                             const Locale& locale, Answers& answers) {
  std::vector<StandardContainsMatcher> matchers;  // grown one by one, so that matchers are also moved
  for (const std::string& needle : needles) matchers.emplace_back(needle, locale);
  for (std::size_t i = 0; i < needles.size(); ++i) {
    for (const std::string& haystack : haystacks) {
      const bool expected = localizedStandardContains(haystack, needles[i], locale);
      ASSERT_EQ(matchers[i].foundIn(haystack), expected)
          << locale.identifier() << ": " << shown(needles[i]) << " in " << shown(haystack);
      answers.count(expected);
    }
  }
}

void expectCaseInsensitiveLikePlain(const std::string& text, const std::string& candidate, Answers& answers) {
  const bool expected = caseInsensitiveCompare(text, candidate) == 0;
  ASSERT_EQ(CaseInsensitiveMatcher(text).matches(candidate), expected) << shown(text) << " | " << shown(candidate);
  answers.count(expected);
}

// Texts made of pieces from groups of spellings that fold or collate alike in some locales, so that
// generated pairs match often enough.
class TextGenerator {
 public:
  explicit TextGenerator(std::vector<std::vector<std::string>> groups) : groups_(std::move(groups)) {}

  // Up to `maxPieces` pieces, each from a random group; none is empty when `minPieces` is at least one.
  std::vector<std::size_t> groupsOf(std::size_t minPieces, std::size_t maxPieces) {
    std::vector<std::size_t> picked(minPieces + below(maxPieces - minPieces + 1));
    for (std::size_t& group : picked) group = below(groups_.size());
    return picked;
  }
  // A text from the given groups, with a random spelling from each.
  std::string spell(const std::vector<std::size_t>& picked) {
    std::string text;
    for (const std::size_t group : picked) text += groups_[group][below(groups_[group].size())];
    return text;
  }
  std::string text(std::size_t minPieces, std::size_t maxPieces) { return spell(groupsOf(minPieces, maxPieces)); }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(engine_() % bound); }

 private:
  std::vector<std::vector<std::string>> groups_;
  std::mt19937 engine_{20240611};  // fixed: the same texts on every run and platform
};

const std::vector<std::vector<std::string>> kASCIIGroups = {
    {"a", "A"}, {"b", "B"}, {"c", "C"}, {"h", "H"},   {"ch", "Ch", "CH"}, {"s", "S"}, {"ss", "SS"}, {"k", "K"},
    {"i", "I"}, {"y", "Y"}, {"z", "Z"}, {"aa", "Aa"}, {"d", "D"},         {" "},      {"-", "."},   {"1", "10"},
};

// Spellings that fold alike.
const std::vector<std::vector<std::string>> kFoldGroups = {
    {"a", "A"},
    {"k", "K", "\u212A"},
    {"s", "S", "\u017F"},
    {"ss", "SS", "sS", "\u00DF", "\u1E9E", "\u017Fs"},
    {"i", "I"},
    {"\u0130", "i\u0307", "I\u0307"},
    {"\u0131"},
    {"fi", "FI", "Fi", "\uFB01"},
    {"\u00E5", "\u00C5", "\u212B"},
    {"\u00E9", "\u00C9"},
    {"e\u0301", "E\u0301"},
    {"\uFF41", "\uFF21"},
    {"\xff", "\xc3", "\uFFFD"},  // no piece starts with a continuation byte, so each reads as U+FFFD
    {" "},
    {"-"},
    {"1"},
};

const std::vector<std::vector<std::string>> kMixedGroups = {
    {"a", "A", "\u00E1", "a\u0301", "\u00C5", "\u00E5", "\u212B", "\u00E4", "\uFF41"},
    {"e", "E", "\u00E9", "e\u0301", "\u00C9"},
    {"s", "S", "\u017F"},
    {"ss", "SS", "\u00DF", "\u1E9E"},
    {"k", "K", "\u212A"},
    {"i", "I", "\u0131", "\u0130", "i\u0307"},
    {"fi", "FI", "\uFB01"},
    {"c", "ch", "cs", "C"},
    {"o", "\u00F6", "\u00F8"},
    {" ", "\u00A0", "\t", "\u200B"},
    {"\xff", "\uFFFD", "\xc3"},
    {"\u0301", "\u0308"},
    {"1", "-", "\u4E2D"},
};

TEST(FoundationStringMatcherCaseInsensitive, MatchesLikeCaseInsensitiveCompare) {
  Answers answers;
  for (const std::string& text : kTexts) {
    for (const std::string& candidate : kTexts) {
      ASSERT_NO_FATAL_FAILURE(expectCaseInsensitiveLikePlain(text, candidate, answers));
    }
  }
  EXPECT_GT(answers.yes, 100);
}

TEST(FoundationStringMatcherCaseInsensitive, MatchesLikeCaseInsensitiveCompareOnGeneratedTexts) {
  for (const auto* groups : {&kASCIIGroups, &kFoldGroups}) {
    TextGenerator generate(*groups);
    Answers answers;
    for (int round = 0; round < 3000; ++round) {
      // Mostly the same groups spelled differently; sometimes a group more or less, or another text.
      std::vector<std::size_t> picked = generate.groupsOf(0, 6);
      const std::string text = generate.spell(picked);
      switch (generate.below(4)) {
        case 0: picked.push_back(generate.below(groups->size())); break;
        case 1:
          if (!picked.empty())
            picked.erase(picked.begin() + static_cast<std::ptrdiff_t>(generate.below(picked.size())));
          break;
        default: break;
      }
      const std::string candidate = generate.below(8) == 0 ? generate.text(0, 6) : generate.spell(picked);
      ASSERT_NO_FATAL_FAILURE(expectCaseInsensitiveLikePlain(text, candidate, answers));
    }
    EXPECT_GT(answers.yes, 300);
    EXPECT_GT(answers.no, 300);
  }
}

TEST(FoundationStringMatcherCaseInsensitive, ReadsOnlyUpToTheLimit) {
  struct LimitCase {
    std::string text;
    std::string candidate;
    bool expected;
  };
  const std::size_t limit = kMaxComparedTextLength;
  const LimitCase cases[] = {
      {std::string(limit, 'a') + "x", std::string(limit, 'A') + "Y", true},
      {std::string(limit - 1, 'a') + "x", std::string(limit - 1, 'A') + "Y", false},
      {std::string(limit - 1, 'a') + "\u00E9", std::string(limit - 1, 'a'), true},  // é is cut off
      {std::string(limit - 2, 'a') + "\u212A", std::string(limit - 2, 'a') + "k", false},
      {std::string(limit - 3, 'a') + "\u212A", std::string(limit - 3, 'a') + "k", true},  // the sign just fits
      {std::string(limit - 3, 'a') + "k", std::string(limit - 3, 'a') + "\u212A", true},
      {std::string(limit, 'a'), std::string(limit - 1, 'a') + "\u00E9", false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(shown(c.text.substr(limit - 4)) + " | " + shown(c.candidate.substr(limit - 4)));
    EXPECT_EQ(caseInsensitiveCompare(c.text, c.candidate) == 0, c.expected);
    EXPECT_EQ(CaseInsensitiveMatcher(c.text).matches(c.candidate), c.expected);
  }
}

TEST(FoundationStringMatcherStandardContains, FindsLikeLocalizedStandardContains) {
  for (const char* identifier : kLocales) {
    Answers answers;
    ASSERT_NO_FATAL_FAILURE(expectContainsLikePlain(kTexts, kTexts, Locale(identifier), answers));
    EXPECT_GT(answers.yes, 300) << identifier;
  }
}

TEST(FoundationStringMatcherStandardContains, FindsLikeLocalizedStandardContainsOnGeneratedTexts) {
  for (const auto* groups : {&kASCIIGroups, &kMixedGroups}) {
    TextGenerator generate(*groups);
    for (const char* identifier : kLocales) {
      // Short needles, each with haystacks of which most hold a respelling of it.
      std::vector<std::string> needles;
      std::vector<std::string> haystacks;
      for (int i = 0; i < 8; ++i) {
        const std::vector<std::size_t> picked = generate.groupsOf(1, 3);
        needles.push_back(generate.spell(picked));
        for (int j = 0; j < 8; ++j) {
          const std::string inner = j % 4 != 3 ? generate.spell(picked) : generate.text(0, 3);
          haystacks.push_back(generate.text(0, 4) + inner + generate.text(0, 4));
        }
      }
      Answers answers;
      ASSERT_NO_FATAL_FAILURE(expectContainsLikePlain(needles, haystacks, Locale(identifier), answers));
      const int pairs = answers.yes + answers.no;
      EXPECT_GT(answers.yes, pairs / 20) << identifier;
      EXPECT_GT(answers.no, pairs / 4) << identifier;
    }
  }
}

TEST(FoundationStringMatcherStandardContains, SearchesOnlyUpToTheLimit) {
  struct LimitCase {
    std::string haystack;
    std::string needle;
    bool expected;
  };
  const std::size_t limit = kMaxComparedTextLength;
  const std::string filler(limit - 6, 'a');
  const LimitCase cases[] = {
      {filler + "Needle", "needle", true},
      {filler + "Needle\u00E9", "needle", true},  // what is past the limit is not read, ASCII or not
      {filler + "aNeedle", "needle", false},
      {filler + "N\u00E9edle", "needle", false},  // é takes a byte more: the last e is cut off
      {filler + "Needl\u00E9", "needle", false},  // the limit cuts é in two: it is dropped whole
      {std::string(limit, 'a') + "b", std::string(limit, 'a') + "c", true},  // the needle is cut off too
      {std::string("e").append(limit, 'a'), std::string("\u00E9").append(limit, 'a'), true},
  };
  const Locale locale("en_US");
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(shown(c.needle.substr(0, 8)) + " in " + shown(c.haystack.substr(limit - 8)));
    EXPECT_EQ(localizedStandardContains(c.haystack, c.needle, locale), c.expected);
    EXPECT_EQ(StandardContainsMatcher(c.needle, locale).foundIn(c.haystack), c.expected);
  }
}

TEST(FoundationStringMatcherStandardContains, DefaultsToTheCurrentLocale) {
  // Swedish counts Å as a letter of its own; English as A with a ring.
  const struct {
    const char* identifier;
    bool expected;
  } cases[] = {{"sv_SE", false}, {"en_US", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    Locale::setCurrent(Locale(c.identifier));
    StandardContainsMatcher matcher("asa");
    Locale::setCurrent(std::nullopt);
    EXPECT_EQ(matcher.foundIn("\u00C5sa"), c.expected);
  }
}

}  // namespace
