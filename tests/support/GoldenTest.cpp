// The golden-file facility itself: its diff against the unified diffs GNU diff writes for the same
// texts, a shortest diff that turns the old text into the new one for many random texts, the JSON
// layout, and the comparison and rewriting of a golden file.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/Golden.h"
#include "support/TestSupport.h"

namespace wexl::testing {
namespace {

TEST(GoldenDiff, WritesWhatGnuDiffWrites) {
  struct Row {
    const char* what;
    const char* before;
    const char* after;
    int context;
    const char* diff;
  };
  const Row rows[] = {
      {"equal texts", "a\nb\n", "a\nb\n", 3, ""},
      {"two hunks, an addition at the end", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\n",
       "a\nB\nc\nd\ne\nf\ng\nh\ni\nj\nk\nL\nm\nn\nadded\n", 3,
       "--- before\n+++ after\n@@ -1,5 +1,5 @@\n a\n-b\n+B\n c\n d\n e\n@@ -9,6 +9,7 @@\n i\n j\n k\n-l\n+L\n m\n n\n"
       "+added\n"},
      {"six kept lines between two changes join them", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n",
       "1\nTWO\n3\n4\n5\n6\n7\n8\nNINE\n10\n11\n12\n", 3,
       "--- before\n+++ after\n@@ -1,12 +1,12 @@\n 1\n-2\n+TWO\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+NINE\n 10\n 11\n 12\n"},
      {"seven keep them apart", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "1\nTWO\n3\n4\n5\n6\n7\n8\n9\nTEN\n11\n12\n",
       3,
       "--- before\n+++ after\n@@ -1,5 +1,5 @@\n 1\n-2\n+TWO\n 3\n 4\n 5\n@@ -7,6 +7,6 @@\n 7\n 8\n 9\n-10\n+TEN\n 11\n"
       " 12\n"},
      {"a line feed added at the end", "one\ntwo", "one\ntwo\n", 3,
       "--- before\n+++ after\n@@ -1,2 +1,2 @@\n one\n-two\n\\ No newline at end of file\n+two\n"},
      {"from nothing", "", "x\ny\n", 3, "--- before\n+++ after\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"the last line removed", "a\nb\nc\nd\ne\nf\ng\nh\n", "a\nb\nc\nd\ne\nf\ng\n", 3,
       "--- before\n+++ after\n@@ -5,4 +5,3 @@\n e\n f\n g\n-h\n"},
      {"no context", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nX\n5\n6\n7\n8\n9\n", 0,
       "--- before\n+++ after\n@@ -4,0 +5 @@\n+X\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(unifiedDiff(row.before, row.after, "before", "after", row.context), row.diff);
  }
}

// Applies a unified diff to `before`, checking each kept and removed line against it.
std::string applied(const std::string& before, const std::string& diff) {
  // Holds the lines without their line feeds. Every line of `before` has to end with one, as the
  // texts of the callers here do, because the scan steps on from the line feed it finds.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < before.size();) {
    const std::size_t end = before.find('\n', start);
    lines.push_back(before.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> out;
  std::size_t next = 0;  // the first line of `before` not yet copied
  // The first "@@" lies behind the two file name lines. An empty diff has none, so the old text
  // comes back unchanged.
  std::size_t pos = diff.find("@@");
  while (pos != std::string::npos) {
    const std::size_t headerEnd = diff.find('\n', pos);
    const std::string header = diff.substr(pos, headerEnd - pos);
    // Skips "@@ -"; the number ends at the comma or, when the count is left out, at the space.
    std::size_t oldStart = std::stoul(header.substr(4));
    // Only a ",0 " ahead of the plus sign belongs to the old range; in "-1,2 +0,0" it is the new
    // one that is empty.
    const bool empty = header.find(",0 ") != std::string::npos && header.find(",0 ") < header.find('+');
    std::size_t from = empty ? oldStart : oldStart - 1;
    while (next < from) out.push_back(lines.at(next++));
    std::size_t at = headerEnd + 1;
    // Lines in a hunk start with a mark, so a text line that itself begins with "@@" cannot be
    // taken for the next header.
    while (at < diff.size() && diff.compare(at, 2, "@@") != 0) {
      const std::size_t end = diff.find('\n', at);
      const char mark = diff[at];
      const std::string text = diff.substr(at + 1, end - at - 1);
      if (mark == ' ' || mark == '-') {
        // Checks context and removed lines alike, so a wrong start position or a wrong kept line
        // is reported even where the resulting text would come out right.
        EXPECT_EQ(lines.at(next), text) << "the diff names a line the old text does not have there";
        ++next;
      }
      if (mark == ' ' || mark == '+') out.push_back(text);
      at = end + 1;
    }
    pos = at < diff.size() ? at : std::string::npos;
  }
  while (next < lines.size()) out.push_back(lines.at(next++));
  std::string text;
  for (const std::string& line : out) text += line + "\n";
  return text;
}

// Length of the longest common subsequence by dynamic programming: table[i][j] covers the first i
// letters of a and the first j of b, with row and column 0 left at zero. For abc and acd it gives
// 2.
std::size_t longestCommon(const std::vector<char>& a, const std::vector<char>& b) {
  std::vector<std::vector<std::size_t>> table(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1 : std::max(table[i - 1][j], table[i][j - 1]);
    }
  }
  return table[a.size()][b.size()];
}

// Checks the diff against two independent measures: applying it must give the new text, and its
// number of changed lines must be the least possible.
TEST(GoldenDiff, AShortestDiffThatTurnsTheOldTextIntoTheNew) {
  // The seed is fixed and std::mt19937 is fully specified, so every run tries the same texts and a
  // failing round can be repeated.
  std::mt19937 random(20260305);
  for (int round = 0; round < 2000; ++round) {
    // Few distinct lines, so that texts share many of them in many ways.
    const auto text = [&](std::vector<char>& letters) {
      // Lengths run from 0 to 24, so empty texts occur; at most 48 edits are ever needed, well
      // inside the limit of the shortest search.
      letters.resize(random() % 25);
      std::string s;
      for (char& c : letters) {
        c = static_cast<char>('a' + random() % 4);
        s += std::string(1, c) + "\n";
      }
      return s;
    };
    std::vector<char> a, b;
    const std::string before = text(a), after = text(b);
    const int context = static_cast<int>(random() % 4);
    SCOPED_TRACE(before + "=>\n" + after + "context " + std::to_string(context));
    const std::string diff = unifiedDiff(before, after, "a", "b", context);
    // A diff has to be empty exactly when the texts are equal.
    ASSERT_EQ(diff.empty(), before == after);
    EXPECT_EQ(applied(before, diff), after) << diff;
    std::size_t changed = 0;
    // Starts after the "+++" line, since both file name lines begin with marks that would be
    // counted. For an empty diff the failed search wraps around to 0 and the loop does not run.
    for (std::size_t at = diff.find('\n', diff.find("+++")) + 1; at < diff.size(); at = diff.find('\n', at) + 1) {
      if (diff[at] == '-' || diff[at] == '+') ++changed;
    }
    // A shortest diff keeps a longest common subsequence and changes the rest: for abc and acd
    // that is 3 + 3 - 2 * 2 = 2 lines.
    EXPECT_EQ(changed, a.size() + b.size() - 2 * longestCommon(a, b)) << diff;
  }
}

// No middle line is shared, so 6000 edits would be needed, beyond the search limit of 1000, and
// the diff falls back to removing and adding the middle whole.
TEST(GoldenDiff, TextsTooFarApartStillGiveACorrectDiff) {
  std::string before, after;
  for (int i = 0; i < 3000; ++i) {
    before += "old " + std::to_string(i) + "\n";
    after += "new " + std::to_string(i) + "\n";
  }
  const std::string framed = "top\n" + before + "bottom\n";
  const std::string diff = unifiedDiff(framed, "top\n" + after + "bottom\n", "a", "b");
  // The first 30 characters reach to the end of the new range. The shared top and bottom lines
  // stay as context, which makes 1 + 3000 + 1 = 3002 lines on each side.
  EXPECT_EQ(diff.substr(0, 30), "--- a\n+++ b\n@@ -1,3002 +1,3002");
  EXPECT_EQ(applied(framed, diff), "top\n" + after + "bottom\n");
}

TEST(GoldenJSON, OneMemberPerLineWithTheTextUnchanged) {
  EXPECT_EQ(prettyJSON(R"({"a":1,"b":[true,null,"x"],"c":{},"d":[],"e":{"f":-2.5e3}})"),
            "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null,\n    \"x\"\n  ],\n  \"c\": {},\n  \"d\": [],\n"
            "  \"e\": {\n    \"f\": -2.5e3\n  }\n}\n");
  // Strings keep their braces, commas, colons, escaped quotes and white space.
  EXPECT_EQ(prettyJSON(R"(["{a, b}: \"c\" \\", " · "])"), "[\n  \"{a, b}: \\\"c\\\" \\\\\",\n  \" · \"\n]\n");
  // Input that already has line breaks and indentation gets the same layout, with a single line
  // feed at the end.
  EXPECT_EQ(prettyJSON("{\"a\":\n  1}\n"), "{\n  \"a\": 1\n}\n");
}

// The file sits in a folder that does not exist at first, so rewriting has to create it. The tests
// rely on comparing being the default here and turn rewriting on in inner scopes.
class GoldenFile : public ::testing::Test {
 protected:
  std::string path() const { return directory_.path() + "/nested/out.txt"; }
  TemporaryDirectory directory_;
  ScopedEnv rebaseline_{"WEXL_REBASELINE", std::nullopt};
};

// Each macro expects exactly one failure containing the given text. The second call also shows
// that the first did not write the file, as it would pass otherwise.
TEST_F(GoldenFile, AMissingFileFailsAndShowsTheOutput) {
  EXPECT_NONFATAL_FAILURE(expectMatchesGoldenFile("made\n", path()), "no golden file");
  EXPECT_NONFATAL_FAILURE(expectMatchesGoldenFile("made\n", path()), "made\n");
}

// The steps build on each other: the file written first is what the later comparisons read, until
// the last block replaces it.
TEST_F(GoldenFile, ADifferenceFailsWithItsDiff) {
  {
    ScopedEnv on("WEXL_REBASELINE", "1");
    expectMatchesGoldenFile("one\ntwo\n", path());
  }
  EXPECT_EQ(readFile(path()), "one\ntwo\n") << "rebaselining writes the file, folders and all";
  // Called without a macro around it, so a failure it adds would fail this test: equal texts must
  // pass silently.
  expectMatchesGoldenFile("one\ntwo\n", path());
  EXPECT_NONFATAL_FAILURE(expectMatchesGoldenFile("one\nthree\n", path()),
                          "--- out.txt\n+++ actual\n@@ -1,2 +1,2 @@\n one\n-two\n+three\n");
  EXPECT_EQ(readFile(path()), "one\ntwo\n") << "a comparison never writes";
  {
    ScopedEnv on("WEXL_REBASELINE", "yes");  // only "1" rewrites
    EXPECT_NONFATAL_FAILURE(expectMatchesGoldenFile("one\nthree\n", path()), "+three");
  }
  {
    ScopedEnv on("WEXL_REBASELINE", "1");
    expectMatchesGoldenFile("one\nthree\n", path());
  }
  EXPECT_EQ(readFile(path()), "one\nthree\n");
}

}  // namespace
}  // namespace wexl::testing
