// Case-insensitive compare, localized standard contains and localized standard compare on ICU. Every
// locale-aware case names its locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Foundation/Locale.h"
#include "Foundation/StringComparison.h"

namespace {

using fnd::caseInsensitiveCompare;
using fnd::kMaxComparedTextLength;
using fnd::Locale;
using fnd::localizedStandardCompare;
using fnd::localizedStandardContains;

const Locale kEnUS("en_US");

struct CompareCase {
  const char* a;
  const char* b;
  int expected;
};

TEST(FoundationStringCaseInsensitiveCompare, FoldsCaseThenComparesCodePoints) {
  const CompareCase cases[] = {
      {"abc", "ABC", 0},
      {"Work", "wORK", 0},
      {"Straße", "STRASSE", 0},  // full folding: ß is ss
      {"\uFB01le", "FILE", 0},   // the ligature ﬁ folds to fi
      {"\u0130", "i\u0307", 0},  // İ folds to i and a combining dot
      {"\uFF21", "\uFF41", 0},   // full-width capital and small a
      {"a", "b", -1},
      {"B", "a", 1},
      {"apple", "Apple pie", -1},
      {"", "", 0},
      {"", "a", -1},
      {"é", "f", 1},  // diacritics count: U+00E9 is after f
      {"e", "é", -1},
      {"é", "e\u0301", 1},          // not normalised: U+00E9 against e
      {"\uFF41", "a", 1},           // width counts
      {"\U0001F600", "\uFF41", 1},  // code points, not UTF-16 units (a surrogate is below U+FF41)
      {"\xff", "\uFFFD", 0},        // an ill-formed byte reads as U+FFFD
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(caseInsensitiveCompare(c.a, c.b), c.expected);
    EXPECT_EQ(caseInsensitiveCompare(c.b, c.a), -c.expected);
  }
}

TEST(FoundationStringCaseInsensitiveCompare, IllFormedUTF8ReadsAsReplacementCharacters) {
  // Each maximal ill-formed part is one U+FFFD.
  const CompareCase cases[] = {
      {"\xff\xfe", "\uFFFD\uFFFD", 0},
      {"ab\xc3", "AB\uFFFD", 0},                            // cut short
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", 0},            // an encoded surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", 0},  // beyond U+10FFFF
      {"\xc0\xaf", "\uFFFD\uFFFD", 0},                      // overlong
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.b);
    EXPECT_EQ(caseInsensitiveCompare(c.a, c.b), c.expected);
  }
}

TEST(FoundationStringCaseInsensitiveCompare, ReadsOnlyUpToTheLimit) {
  const std::string prefix(kMaxComparedTextLength, 'a');
  EXPECT_EQ(caseInsensitiveCompare(prefix + "x", prefix + "y"), 0);
  EXPECT_EQ(caseInsensitiveCompare(prefix.substr(1) + "x", prefix.substr(1) + "Y"), -1);
}

TEST(FoundationStringLocalizedStandardContains, IgnoresCaseAndDiacritics) {
  struct ContainsCase {
    const char* haystack;
    const char* needle;
    bool expected;
  };
  const ContainsCase cases[] = {
      {"Café", "cafe", true},
      {"cafe", "Café", true},
      {"Cafe\u0301", "café", true},  // combining accent in the haystack
      {"café", "cafe\u0301", true},  // and in the needle
      {"Cafe\u0301 noir", "E NOIR", true},
      {"Home Network", "network", true},
      {"Home Network", "net work", false},
      {"Hello World", "oW", false},  // a space counts
      {"Hello, World", "o, w", true},
      {"Work", "orks", false},
      {"Straße", "STRASSE", true},
      {"\uFF37\uFF2F\uFF32\uFF2B", "work", true},  // full-width
      {"\uFB01le", "fi", true},                    // ligature in the haystack
      {"file", "\uFB01", true},                    // and in the needle
      {"Work", "", false},
      {"", "a", false},
      {"", "", false},
      {"abc", "\u0301", false},  // a needle of nothing but a mark
      {"a\u0301\u0301", "\u0301", false},
      {"abc", "\u200B", false},  // or of a character collation ignores
      {"a\xff"
       "b",
       "\uFFFD", true},  // ill-formed bytes read as U+FFFD
  };
  for (const ContainsCase& c : cases) {
    SCOPED_TRACE(std::string(c.haystack) + " | " + c.needle);
    EXPECT_EQ(localizedStandardContains(c.haystack, c.needle, kEnUS), c.expected);
  }
}

TEST(FoundationStringLocalizedStandardContains, FollowsTheLocale) {
  // Swedish counts Å as a letter of its own; English as A with a ring.
  EXPECT_TRUE(localizedStandardContains("Åsa", "asa", kEnUS));
  EXPECT_FALSE(localizedStandardContains("Åsa", "asa", Locale("sv_SE")));
  EXPECT_TRUE(localizedStandardContains("Müller", "MULLER", Locale("de_DE")));
  // The C locale's own collation is ASCII order; the root order still ignores case and diacritics.
  EXPECT_TRUE(localizedStandardContains("Café", "CAFE", Locale("en_US_POSIX")));
}

TEST(FoundationStringLocalizedStandardContains, SearchesOnlyUpToTheLimit) {
  const std::string filler(kMaxComparedTextLength - 6, 'a');
  EXPECT_TRUE(localizedStandardContains(filler + "Needle", "needle", kEnUS));
  EXPECT_FALSE(localizedStandardContains(filler + "aNeedle", "needle", kEnUS));
}

TEST(FoundationStringLocalizedStandardCompare, PairsInEnglish) {
  const CompareCase cases[] = {
      {"file2", "file10", -1},
      {"File2", "file10", -1},  // numbers before case
      {"x9y", "x10y", -1},
      {"a", "B", -1},  // case-insensitive letters
      {"A", "b", -1},
      {"a", "A", -1},                            // a tie broken by case
      {"file", "\uFF46\uFF49\uFF4C\uFF45", -1},  // a tie broken by width
      {"\uFF46\uFF49\uFF4C\uFF45"
       "2",
       "file10", -1},  // width ignored before that
      {"e", "é", -1},
      {"é", "f", -1},  // diacritics below letters
      {"resume", "Résumé", -1},
      {"a-b", "ab", -1},  // punctuation counts
      {"a b", "ab", -1},
      {"file02", "file2", -1},  // same value, different digits: still ordered
      {"é", "e\u0301", 1},      // canonically equivalent: the bytes decide
      {"\xff", "\uFFFD", 1},    // reads the same, but is not the same text
      {"Work", "Work", 0},
      {"", "", 0},
      {"", "a", -1},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(localizedStandardCompare(c.a, c.b, kEnUS), c.expected);
    EXPECT_EQ(localizedStandardCompare(c.b, c.a, kEnUS), -c.expected);
  }
}

TEST(FoundationStringLocalizedStandardCompare, SortsNamesLikeAFileBrowser) {
  const std::vector<std::string> expected = {
      "-notes", "1 file", "2 files", "10 files",  // punctuation, then digits, before letters
      "apple",  "Apple",  "Äpple",   "banana",     "file",   "File",  "file 2",  // a space before digits
      "file01", "file1",  "File2",   "ｆｉｌｅ３", "file10", "zebra",
  };
  std::vector<std::string> names = expected;
  std::reverse(names.begin(), names.end());
  std::rotate(names.begin(), names.begin() + 5, names.end());
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return localizedStandardCompare(a, b, kEnUS) < 0; });
  EXPECT_EQ(names, expected);
}

TEST(FoundationStringLocalizedStandardCompare, IsATotalOrder) {
  const std::vector<std::string> texts = {
      "a",   "A",  "á",    "a\u0301", "\uFF41", "b", "file2", "file02", "file10", "File10", "a b",
      "a-b", "ab", "\xff", "\uFFFD",  "",       "ß", "ss",    "SS",     "\uFB01", "fi",
  };
  for (const std::string& x : texts) {
    for (const std::string& y : texts) {
      const int xy = localizedStandardCompare(x, y, kEnUS);
      ASSERT_EQ(xy == 0, x == y) << x << " | " << y;
      ASSERT_EQ(xy, -localizedStandardCompare(y, x, kEnUS)) << x << " | " << y;
      for (const std::string& z : texts) {
        if (xy < 0 && localizedStandardCompare(y, z, kEnUS) < 0) {
          ASSERT_LT(localizedStandardCompare(x, z, kEnUS), 0) << x << " | " << y << " | " << z;
        }
      }
    }
  }
}

TEST(FoundationStringLocalizedStandardCompare, FollowsTheLocale) {
  // Swedish puts ä after z; German beside a.
  EXPECT_EQ(localizedStandardCompare("ä", "z", Locale("sv_SE")), 1);
  EXPECT_EQ(localizedStandardCompare("ä", "z", Locale("de_DE")), -1);
  // The C locale sorts like the root order, not ASCII (where "B" is before "a").
  EXPECT_EQ(localizedStandardCompare("a", "B", Locale("en_US_POSIX")), -1);
  EXPECT_EQ(localizedStandardCompare("file2", "file10", Locale("en_US_POSIX")), -1);
}

TEST(FoundationStringLocalizedStandardCompare, TextsThatDifferPastTheLimitStillDiffer) {
  const std::string prefix(kMaxComparedTextLength, 'a');
  EXPECT_EQ(localizedStandardCompare(prefix + "b", prefix + "a", kEnUS), 1);
  EXPECT_EQ(localizedStandardCompare(prefix + "a", prefix + "a", kEnUS), 0);
}

}  // namespace
