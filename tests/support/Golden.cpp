/*
 * Compares a text with a file on disk byte for byte and explains a mismatch as a unified diff, or
 * writes the text to that file when the environment asks for it. For the diff, both texts are
 * split into lines, their common head and tail are set aside, the middle goes through a bounded
 * shortest-edit search, and the list of edits is cut into hunks. The lines are views into the two
 * texts, which must outlive the whole diff. The environment is read afresh on each comparison, so
 * a test can switch modes between calls.
 */
#include "support/Golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#ifndef WEXL_GOLDEN_DIR
#error "WEXL_GOLDEN_DIR must name tests/golden in the source tree"
#endif

namespace wexl::testing {

namespace {

// One line with its line feed, if it has one; lines compare with it, so "a" and "a\n" differ.
struct Line {
  std::string_view text;
  bool terminated;
  friend bool operator==(const Line&, const Line&) = default;
};

// An empty text gives no lines, and a final line feed ends the last line instead of opening an
// empty one: "a\nb" gives a terminated a and an unterminated b, "a\n" gives a alone.
std::vector<Line> linesOf(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back({text, false});
      break;
    }
    lines.push_back({text.substr(0, end), true});
    text.remove_prefix(end + 1);
  }
  return lines;
}

enum class Op { keep, remove, insert };

// The index on the side an edit does not touch still holds its position there, because a hunk
// header takes both start positions from its first edit.
struct Edit {
  Op op;
  std::size_t before;  // index into the old lines (for keep and remove)
  std::size_t after;   // index into the new lines (for keep and insert)
};

// Beyond this many differing lines the shortest edit is not searched for (its trace grows with the
// square of the count); the middle is shown as removed, then added.
constexpr std::ptrdiff_t kMaxSearchedEdits = 1000;

// Myers' greedy search for a shortest edit script from a[lo..) to b[lo..), both already stripped of
// their common ends; appends the edits in order, or gives false when more than kMaxSearchedEdits
// are needed.
bool shortestEdits(const std::vector<Line>& a, const std::vector<Line>& b, std::size_t aBegin, std::size_t aEnd,
                   std::size_t bBegin, std::size_t bEnd, std::vector<Edit>& out) {
  const auto n = static_cast<std::ptrdiff_t>(aEnd - aBegin);
  const auto m = static_cast<std::ptrdiff_t>(bEnd - bBegin);
  // n + m edits always suffice (remove everything, insert everything), so the search can fail only
  // when the cap is the smaller of the two.
  const std::ptrdiff_t max = std::min(n + m, kMaxSearchedEdits);
  // Step d reads the diagonals on both sides of k, so they run from -max-1 to max+1; the shift
  // maps the lowest to index 0 and needs 2*max+3 entries.
  const std::ptrdiff_t offset = max + 1;
  std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * max + 3), 0);
  const auto at = [&](std::vector<std::ptrdiff_t>& row, std::ptrdiff_t k) -> std::ptrdiff_t& {
    return row[static_cast<std::size_t>(k + offset)];
  };
  const auto same = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
    return a[aBegin + static_cast<std::size_t>(x)] == b[bBegin + static_cast<std::size_t>(y)];
  };
  // trace[d] holds v before step d, for k in [-d-1, d+1].
  std::vector<std::vector<std::ptrdiff_t>> trace;
  std::optional<std::ptrdiff_t> found;
  for (std::ptrdiff_t d = 0; d <= max && !found; ++d) {
    // Saved before the step overwrites v, because the walk back has to repeat each choice from the
    // values it was made on.
    trace.emplace_back(v.begin() + (offset - d - 1), v.begin() + (offset + d + 2));
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      // v[k] is the furthest x reached on diagonal k = x - y. Coming from k+1 keeps x and inserts
      // a line; coming from k-1 advances x and removes one. The further start wins, a tie goes to
      // the removal, and the outermost diagonals have one reached neighbour only.
      std::ptrdiff_t x = (k == -d || (k != d && at(v, k - 1) < at(v, k + 1))) ? at(v, k + 1) : at(v, k - 1) + 1;
      std::ptrdiff_t y = x - k;
      while (x < n && y < m && same(x, y)) ++x, ++y;
      at(v, k) = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (!found) return false;

  std::vector<Edit> reversed;
  std::ptrdiff_t x = n, y = m;
  // Walks back from the end (n, m) to the start, one edit per step. For n = 0, m = 1 the search
  // ends at d = 1, k = -1, and the walk finds prevK = 0 and records one insertion.
  for (std::ptrdiff_t d = *found; d >= 0; --d) {
    const std::vector<std::ptrdiff_t>& row = trace[static_cast<std::size_t>(d)];
    const auto prev = [&](std::ptrdiff_t k) { return row[static_cast<std::size_t>(k + d + 1)]; };
    const std::ptrdiff_t k = x - y;
    // Must stay the same choice as in the forward search, or the walk leaves the path that was
    // found.
    const std::ptrdiff_t prevK = (k == -d || (k != d && prev(k - 1) < prev(k + 1))) ? k + 1 : k - 1;
    const std::ptrdiff_t prevX = prev(prevK);
    const std::ptrdiff_t prevY = prevX - prevK;
    // Undoes the run of equal lines that followed the step's edit; what remains between here and
    // the previous point is that single edit.
    while (x > prevX && y > prevY) {
      --x, --y;
      reversed.push_back({Op::keep, aBegin + static_cast<std::size_t>(x), bBegin + static_cast<std::size_t>(y)});
    }
    if (d > 0) {
      if (x == prevX) {
        reversed.push_back({Op::insert, aBegin + static_cast<std::size_t>(x), bBegin + static_cast<std::size_t>(prevY)});
      } else {
        reversed.push_back({Op::remove, aBegin + static_cast<std::size_t>(prevX), bBegin + static_cast<std::size_t>(y)});
      }
    }
    x = prevX;
    y = prevY;
  }
  out.insert(out.end(), reversed.rbegin(), reversed.rend());
  return true;
}

// Every line of both texts ends up in exactly one edit, in order. Stripping the common ends first
// keeps the search small for texts that differ in one place.
std::vector<Edit> editsOf(const std::vector<Line>& a, const std::vector<Line>& b) {
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  // Counting only what the prefix left over keeps the two from overlapping: for a against a, a the
  // prefix takes 1 line and the suffix 0.
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  std::vector<Edit> edits;
  for (std::size_t i = 0; i < prefix; ++i) edits.push_back({Op::keep, i, i});
  const std::size_t aEnd = a.size() - suffix, bEnd = b.size() - suffix;
  if (!shortestEdits(a, b, prefix, aEnd, prefix, bEnd, edits)) {
    for (std::size_t i = prefix; i < aEnd; ++i) edits.push_back({Op::remove, i, prefix});
    for (std::size_t j = prefix; j < bEnd; ++j) edits.push_back({Op::insert, aEnd, j});
  }
  for (std::size_t i = 0; i < suffix; ++i) edits.push_back({Op::keep, aEnd + i, bEnd + i});
  return edits;
}

// "start,count" as unified diffs write a range: the count left out when it is 1, and an empty range
// named by the line before it.
std::string range(std::size_t firstIndex, std::size_t count) {
  if (count == 0) return std::to_string(firstIndex) + ",0";
  if (count == 1) return std::to_string(firstIndex + 1);
  return std::to_string(firstIndex + 1) + "," + std::to_string(count);
}

// The diff line always gets its own line feed, so a text line that lacks one needs the extra
// marker to stay distinguishable.
void writeLine(std::string& out, char mark, const Line& line) {
  out += mark;
  out += line.text;
  out += '\n';
  if (!line.terminated) out += "\\ No newline at end of file\n";
}

bool rebaselining() {
  const char* value = std::getenv("WEXL_REBASELINE");
  return value != nullptr && std::string_view(value) == "1";
}

// None means the file could not be opened; an empty file gives an empty string, since the stream
// state after copying is not looked at.
std::optional<std::string> readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// An absolute `name` replaces the golden directory, as joining paths does in std::filesystem.
std::string goldenPath(std::string_view name) {
  return (std::filesystem::path(WEXL_GOLDEN_DIR) / std::filesystem::path(name)).string();
}

std::string unifiedDiff(std::string_view before, std::string_view after, std::string_view beforeName,
                        std::string_view afterName, int context) {
  const std::vector<Line> a = linesOf(before);
  const std::vector<Line> b = linesOf(after);
  const std::vector<Edit> edits = editsOf(a, b);
  // A negative context counts as 0.
  const auto span = static_cast<std::size_t>(std::max(context, 0));

  std::string out;
  std::size_t i = 0;
  while (i < edits.size()) {
    if (edits[i].op == Op::keep) {
      ++i;
      continue;
    }
    // A hunk: this change and every later one less than two contexts of kept lines away.
    const std::size_t first = i >= span ? i - span : 0;
    std::size_t lastChange = i;
    for (std::size_t j = i + 1; j < edits.size(); ++j) {
      if (edits[j].op == Op::keep) continue;
      // With a span of 3, six kept lines in between still join two changes and seven split them,
      // so the contexts of neighbouring hunks never overlap.
      if (j - lastChange - 1 > 2 * span) break;
      lastChange = j;
    }
    const std::size_t end = std::min(edits.size(), lastChange + 1 + span);
    std::size_t oldCount = 0, newCount = 0;
    // Kept lines count on both sides, removed ones only in the old range and added ones only in
    // the new.
    for (std::size_t j = first; j < end; ++j) {
      if (edits[j].op != Op::insert) ++oldCount;
      if (edits[j].op != Op::remove) ++newCount;
    }
    // Written with the first hunk only, which leaves the result empty for equal texts.
    if (out.empty()) {
      out += "--- " + std::string(beforeName) + "\n+++ " + std::string(afterName) + "\n";
    }
    out += "@@ -" + range(edits[first].before, oldCount) + " +" + range(edits[first].after, newCount) + " @@\n";
    for (std::size_t j = first; j < end; ++j) {
      const Edit& e = edits[j];
      switch (e.op) {
        case Op::keep: writeLine(out, ' ', a[e.before]); break;
        case Op::remove: writeLine(out, '-', a[e.before]); break;
        case Op::insert: writeLine(out, '+', b[e.after]); break;
      }
    }
    i = end;
  }
  return out;
}

// Works in one pass with just a depth and an in-string flag; white space outside strings is
// dropped and laid out anew.
std::string prettyJSON(std::string_view json) {
  std::string out;
  int depth = 0;
  bool inString = false;
  const auto newline = [&] {
    out += '\n';
    // Clamped because unbalanced closing brackets can take the depth below zero.
    out.append(static_cast<std::size_t>(std::max(depth, 0)) * 2, ' ');
  };
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < json.size()) {
        out += json[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        // Looks past white space for the matching bracket, so "{ }" becomes "{}" without touching
        // the depth.
        std::size_t next = i + 1;
        while (next < json.size() && (json[next] == ' ' || json[next] == '\n' || json[next] == '\t' ||
                                      json[next] == '\r')) {
          ++next;
        }
        if (next < json.size() && json[next] == close) {
          out += c;
          out += close;
          i = next;
          break;
        }
        out += c;
        ++depth;
        newline();
        break;
      }
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':': out += ": "; break;
      case ' ':
      case '\n':
      case '\t':
      case '\r': break;
      default: out += c;
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

void expectMatchesGolden(std::string_view actual, std::string_view name) {
  expectMatchesGoldenFile(actual, goldenPath(name));
}

void expectMatchesGoldenFile(std::string_view actual, const std::string& file) {
  const std::filesystem::path path = file;
  if (rebaselining()) {
    std::error_code error;
    // The error is dropped here because a folder that could not be made shows up as a failed write
    // below.
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << actual;
    // Closing flushes the buffer, so the check after it also catches errors that appear only then.
    out.close();
    if (!out) ADD_FAILURE() << "could not write the golden file " << path;
    return;
  }
  const std::optional<std::string> expected = readWhole(path);
  if (!expected) {
    ADD_FAILURE() << "no golden file " << path << "; run scripts/rebaseline.sh to write it. The output:\n"
                  << actual;
    return;
  }
  if (*expected == actual) return;
  ADD_FAILURE() << "the output differs from " << path
                << " (scripts/rebaseline.sh rewrites it after a wanted change):\n"
                << unifiedDiff(*expected, actual, path.filename().string(), "actual");
}

}  // namespace wexl::testing
