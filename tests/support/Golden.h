// Golden outputs: a test's output compared with a file kept under tests/golden/, so that a review
// reads the whole of what a command prints instead of assertions that restate it field by field.
//
// `expectMatchesGolden` fails the test with a unified diff (three lines of context) when the output and
// the file differ, or when there is no file yet. With the environment variable WEXL_REBASELINE=1 it
// writes the output to the file instead and passes; scripts/rebaseline.sh does that for every test
// labelled "golden" and shows what changed. Golden files must not depend on the moment, the machine or
// the run: tests fix the clock, the time zone and the locale, and keep temporary paths and process ids
// out of what they compare.
//
// Thread safety: the functions keep no state; run them from the test's thread.
#pragma once

#include <string>
#include <string_view>

namespace wexl::testing {

// Compares `actual` with the golden file `name` (a path relative to tests/golden/, such as
// "intents/list.json"); on a difference adds a failure showing the unified diff from the file to the
// output. Under WEXL_REBASELINE=1 it replaces the file (creating its folders) instead.
void expectMatchesGolden(std::string_view actual, std::string_view name);

// The golden file's path: tests/golden/ in the source tree, then `name`.
std::string goldenPath(std::string_view name);
// `expectMatchesGolden` for the file at `path`, wherever it is (the facility's own tests use temporary
// files).
void expectMatchesGoldenFile(std::string_view actual, const std::string& path);

// A unified diff by lines from `before` to `after`, with `context` unchanged lines around each change,
// headed "--- beforeName" and "+++ afterName"; empty when the texts are equal. A last line without a
// line feed is marked "\ No newline at end of file". The diff is a shortest one (Myers' algorithm)
// unless the texts differ in more than a few thousand lines, when the differing middle is shown as
// removed and added whole.
std::string unifiedDiff(std::string_view before, std::string_view after, std::string_view beforeName,
                        std::string_view afterName, int context = 3);

// JSON laid out one member or element per line, indented by two spaces, for files a diff can show:
// only white space outside strings changes, so the value and its key order stay as given. Empty objects
// and arrays stay "{}" and "[]". The text is not validated beyond string quoting.
std::string prettyJSON(std::string_view json);

}  // namespace wexl::testing
