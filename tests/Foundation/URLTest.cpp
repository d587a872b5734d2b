// URLs parsed from text and made from file paths, and URL components with their query items.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Foundation/URL.h"
#include "Foundation/URLComponents.h"

namespace {

using fnd::URL;
using fnd::URLComponents;
using fnd::URLQueryItem;
using Items = std::vector<URLQueryItem>;

// Quotes and escapes the text with gtest's printer, so that a trace shows a tab, a NUL or a stray
// byte such as \xff in readable form instead of sending it raw to the terminal.
std::string printable(const std::string& text) {
  return ::testing::PrintToString(text);
}

// Parses a starting point for tests that go on to edit or read components. An ASSERT cannot stand
// in a function that returns a value, so a failed parse is recorded with EXPECT and the caller
// gets default components. The test then runs on without dereferencing an empty optional.
URLComponents componentsOf(const char* text) {
  std::optional<URLComponents> components = URLComponents::fromString(text);
  EXPECT_TRUE(components.has_value()) << text;
  return components.value_or(URLComponents());
}

// --- Parsing ---------------------------------------------------------------------------------------

struct ParseCase {
  // Both the input and the expected absoluteString(), so a row also states that parsing rewrites
  // nothing.
  std::string text;
  std::optional<std::string> scheme;
  std::optional<std::string> host;
  std::optional<std::string> percentEncodedHost;
  // Not optional: a reference without a path, such as "?q", has the path "".
  std::string path;
  std::string percentEncodedPath;
  std::optional<std::string> query;
  std::optional<std::string> percentEncodedQuery;
  std::optional<std::string> fragment;
  std::optional<std::string> percentEncodedFragment;
};

// In these rows {} stands for none and "" for a component that is present but empty; the two do
// not compare equal. URL and URLComponents are both run over the table, so a row must hold for
// both. The empty text therefore cannot be a row, since URL refuses it and URLComponents accepts
// it.
const ParseCase kParseCases[] = {
    {"wexl://home", "wexl", "home", "home", "", "", {}, {}, {}, {}},
    {"wexl://home/", "wexl", "home", "home", "/", "/", {}, {}, {}, {}},
    {"wexl://home/settings", "wexl", "home", "home", "/settings", "/settings", {}, {}, {}, {}},
    {"WEXL://Home/Settings", "WEXL", "Home", "Home", "/Settings", "/Settings", {}, {}, {}, {}},
    {"wexl://proxies?group=Auto#x", "wexl", "proxies", "proxies", "", "", "group=Auto", "group=Auto", "x", "x"},
    {"wexl://send?folder=a", "wexl", "send", "send", "", "", "folder=a", "folder=a", {}, {}},
    {"wexl://x?#", "wexl", "x", "x", "", "", "", "", "", ""},
    {"wexl://h#a/b?c", "wexl", "h", "h", "", "", {}, {}, "a/b?c", "a/b?c"},
    {"wexl://h?a/b?c#d/e", "wexl", "h", "h", "", "", "a/b?c", "a/b?c", "d/e", "d/e"},
    {"wexl://h/a%20b/?q=%26%3D#f%20g", "wexl", "h", "h", "/a b/", "/a%20b/", "q=&=", "q=%26%3D", "f g", "f%20g"},
    {"wexl://%41b/", "wexl", "Ab", "%41b", "/", "/", {}, {}, {}, {}},
    {"wexl://h/%E6%9D%B1%e4%ba%ac", "wexl", "h", "h", "/\u6771\u4eac", "/%E6%9D%B1%e4%ba%ac", {}, {}, {}, {}},
    // Bytes that are not UTF-8 are given as written.
    {"wexl://h/%FF?%C0%80", "wexl", "h", "h", "/%FF", "/%FF", "%C0%80", "%C0%80", {}, {}},
    {"file:///tmp/a%20b", "file", "", "", "/tmp/a b", "/tmp/a%20b", {}, {}, {}, {}},
    {"wexl://u:p@[::1]:8080/a", "wexl", "::1", "::1", "/a", "/a", {}, {}, {}, {}},
    {"wexl:settings", "wexl", {}, {}, "settings", "settings", {}, {}, {}, {}},
    {"wexl:/a//b", "wexl", {}, {}, "/a//b", "/a//b", {}, {}, {}, {}},
    {"//h/p", {}, "h", "h", "/p", "/p", {}, {}, {}, {}},
    {"a/b:c?d", {}, {}, {}, "a/b:c", "a/b:c", "d", "d", {}, {}},
    {"?q", {}, {}, {}, "", "", "q", "q", {}, {}},
    {"#f", {}, {}, {}, "", "", {}, {}, "f", "f"},
};

TEST(FoundationURL, ParsesComponentsAsWritten) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.text);
    const std::optional<URL> url = URL::fromString(c.text);
    // Fatal, because the lines below dereference `url`; a row that fails to parse ends the whole
    // test.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->percentEncodedHost(), c.percentEncodedHost);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->percentEncodedPath(), c.percentEncodedPath);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->percentEncodedQuery(), c.percentEncodedQuery);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->percentEncodedFragment(), c.percentEncodedFragment);
  }
}

// Components from text agree with the URL's; only the host differs, keeping an IP literal's brackets.
TEST(FoundationURLComponents, ParsesLikeURL) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.text);
    const std::optional<URLComponents> components = URLComponents::fromString(c.text);
    ASSERT_TRUE(components.has_value());
    EXPECT_EQ(components->scheme(), c.scheme);
    // A colon in the host marks an IP literal, because after a plain host it would begin the port.
    // The table holds the bare "::1", from which this test rebuilds the expected "[::1]".
    const bool literal = c.percentEncodedHost && c.percentEncodedHost->find(':') != std::string::npos;
    // `host` is dereferenced only for a literal, so a row whose encoded host has a colon must also
    // give the decoded host.
    const auto bracketed = [&](const std::optional<std::string>& host) {
      return literal ? std::optional<std::string>("[" + *host + "]") : host;
    };
    EXPECT_EQ(components->host(), bracketed(c.host));
    EXPECT_EQ(components->percentEncodedHost(), bracketed(c.percentEncodedHost));
    EXPECT_EQ(components->path(), c.path);
    EXPECT_EQ(components->percentEncodedPath(), c.percentEncodedPath);
    EXPECT_EQ(components->query(), c.query);
    EXPECT_EQ(components->percentEncodedQuery(), c.percentEncodedQuery);
    EXPECT_EQ(components->fragment(), c.fragment);
    EXPECT_EQ(components->percentEncodedFragment(), c.percentEncodedFragment);
    EXPECT_EQ(components->url(), URL::fromString(c.text));
  }
}

// Escapes decode to bytes; a component whose bytes are not well-formed UTF-8 is given as written.
TEST(FoundationURL, DecodingGivesUTF8OrTheTextAsWritten) {
  // The accepted rows sit on the edges of the two-, three- and four-byte forms: %C2%80 is U+0080
  // and %DF%BF is U+07FF, the lowest and highest code points of two bytes. Several refused rows
  // lie one step outside: %F4%8F%BF%BF is U+10FFFF and decodes, while %F4%90%80%80 would be
  // U+110000 and stays as written. In "/%E6AB" the letters A and B are plain text after the
  // escape, not continuation bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"/%41%62%2F%25", "/Ab/%"},
      {"/%C2%80%DF%BF", "/\u0080\u07ff"},
      {"/%E0%A0%80%EF%BF%BF", "/\u0800\uffff"},
      {"/%F0%90%80%80%F4%8F%BF%BF", "/\U00010000\U0010ffff"},
      {"/%C0%80", "/%C0%80"},              // overlong
      {"/%E0%9F%BF", "/%E0%9F%BF"},        // overlong U+07FF
      {"/%F0%8F%BF%BF", "/%F0%8F%BF%BF"},  // overlong U+FFFF
      {"/%ED%A0%80", "/%ED%A0%80"},        // surrogate
      {"/%F4%90%80%80", "/%F4%90%80%80"},  // beyond U+10FFFF
      {"/%E6%9D", "/%E6%9D"},              // cut short
      {"/a%80", "/a%80"},                  // continuation without a lead
      {"/%E6AB", "/%E6AB"},                // lead without its continuations
      {"/%F5%80%80%80", "/%F5%80%80%80"},
  };
  for (const auto& [encoded, expected] : cases) {
    SCOPED_TRACE(encoded);
    // The std::string comes first so that + joins text; two char pointers cannot be added.
    const std::optional<URL> url = URL::fromString(std::string("wexl://h") + encoded);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->path(), expected);
    EXPECT_EQ(url->percentEncodedPath(), encoded);
  }
  // Kept out of the table because a const char* expectation would end at the NUL. The explicit
  // length 2 makes the expected path a slash and a NUL byte. An escaped NUL is accepted, whereas a
  // raw one in the text is refused.
  EXPECT_EQ(URL::fromString("wexl://h/%00").value().path(), std::string("/\0", 2));
}

TEST(FoundationURL, RejectsTextThatIsNotAURIReference) {
  const std::string cases[] = {
      "",                                 // a URL is never empty
      "ht tp://x",                        // a space in the scheme...
      "wexl://ho st",                     // ...in the host
      "wexl://h/a b",                     // ...in the path
      " wexl://h",                        // ...around the text
      "wexl://h\n",                       //
      "wexl://h/a\tb",                    //
      "1wexl://h",                        // a scheme starts with a letter
      "wexl://h:port",                    // a port is digits
      "wexl://[::1",                      // an unclosed IP literal
      "wexl://a]b",                       //
      "wexl://a@b@c",                     // "@" twice in the authority
      "wexl://h/a#b#c",                   // "#" inside the fragment
      "wexl://h/a[b",                     // brackets outside the host
      "wexl://h?q[",                      //
      "wexl://h/a\\b",                    // backslash
      "wexl://h/%",                       // malformed escapes
      "wexl://h/%4",                      //
      "wexl://h?x=%zz",                   //
      "wexl://h/\x7f",                    // control characters
      "wexl://\xe6\x9d\xb1\xe4\xba\xac",  // characters beyond ASCII are written as escapes
      std::string("wexl://h/a\0b", 12),
      std::string("wexl://h\0", 9),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(printable(text));
    EXPECT_FALSE(URL::fromString(text).has_value());
    // The two parsers differ on empty text: URL refuses it, while URLComponents gives components
    // with nothing set, as EmptyTextGivesNoComponents checks.
    if (!text.empty()) {
      EXPECT_FALSE(URLComponents::fromString(text).has_value());
    }
  }
}

// The limit counts the whole text, not just the path, and is inclusive: a text of exactly
// kMaxLength bytes parses and one byte more does not.
TEST(FoundationURL, RefusesTextBeyondTheLimit) {
  const std::string prefix = "wexl://h/";
  for (const std::size_t length : {URL::kMaxLength - 1, URL::kMaxLength, URL::kMaxLength + 1, 4 * URL::kMaxLength}) {
    SCOPED_TRACE(length);
    // Pads the 9-byte prefix to exactly `length` bytes. The subtraction is unsigned, so the
    // smallest length must not be below the prefix's size.
    const std::string text = prefix + std::string(length - prefix.size(), 'a');
    const bool fits = length <= URL::kMaxLength;
    EXPECT_EQ(URL::fromString(text).has_value(), fits);
    EXPECT_EQ(URLComponents::fromString(text).has_value(), fits);
  }
  // Components can grow past the limit; then they make no URL.
  URLComponents components = componentsOf("wexl://h");
  components.setPath("/" + std::string(URL::kMaxLength, 'a'));
  EXPECT_FALSE(components.url().has_value());
}

// Random text drawn from the pieces URIs are made of: whatever the parser accepts gives its text back,
// and its components make the same URL again; whatever it refuses, components refuse too.
TEST(FoundationURL, ArbitraryTextParsesConsistently) {
  // Whole tokens are mixed with single characters so that valid and malformed text both turn up
  // often. Pieces can also join into something new: "%", "a" and "7" in a row make the valid
  // escape "%a7", while "%" before "~" is malformed.
  const char* pieces[] = {"a", "Z", "7",   ":",   "/", "//", "?",  "#",   "[",    "]",
                          "@", "%", "%41", "%zz", "=", "&",  "+",  " ",   "::1",  "\xe6\x9d\xb1",
                          "-", ".", "~",   "\\",  "'", "!",  "\t", "%FF", "wexl:"};
  // A fixed seed repeats the same engine output in each run, so a failure can be reproduced. How
  // the distributions map that output is up to the standard library, so another library may draw
  // other texts.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  // At least one piece, and no piece is empty, so the text is never empty. That matters because
  // URL and URLComponents disagree on empty text, and the comparison of has_value() below would
  // fail.
  std::uniform_int_distribution<int> count(1, 10);
  int accepted = 0;
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = count(random); n > 0; --n) text += pieces[pick(random)];
    SCOPED_TRACE(printable(text));
    const std::optional<URL> url = URL::fromString(text);
    const std::optional<URLComponents> components = URLComponents::fromString(text);
    // Fatal, since the steps below dereference both results once `url` is known to be set.
    ASSERT_EQ(url.has_value(), components.has_value());
    if (!url) {
      ++refused;
      continue;
    }
    ++accepted;
    ASSERT_EQ(url->absoluteString(), text);
    // Two ways to the same components: taken from the parsed URL, and parsed straight from the
    // text.
    ASSERT_EQ(URLComponents(*url), *components);
    ASSERT_EQ(components->url(), url);
  }
  // Guards against a test that passes without testing: a parser that refused everything, or
  // accepted everything, would agree with itself throughout. At least 1001 of the 20000 texts must
  // fall on either side.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
}

// URLs that mean the same may still differ: "%41" and "A" decode to the same path, and the
// scheme's capitals change nothing in isFileURL(), yet such pairs are unequal. The file URL rows
// are equal because fileURL() escapes the space and drops the "." segment while it builds the
// text, before anything is compared.
TEST(FoundationURL, EqualityIsByText) {
  struct Case {
    URL a;
    URL b;
    bool equal;
  };
  // value() throws when a literal in the table does not parse, which fails the test instead of
  // comparing a missing URL.
  const auto parse = [](const char* text) { return URL::fromString(text).value(); };
  const Case cases[] = {
      {parse("wexl://home"), parse("wexl://home"), true},
      {parse("wexl://home"), parse("WEXL://home"), false},
      {parse("wexl://home"), parse("wexl://home/"), false},
      {parse("wexl://h/%41"), parse("wexl://h/A"), false},
      {URL::fileURL("/tmp/a b"), parse("file:///tmp/a%20b"), true},
      {URL::fileURL("/tmp/a"), URL::fileURL("/tmp/b"), false},
      {URL::fileURL("/tmp/a"), URL::fileURL("/tmp/./a"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.absoluteString() + " vs " + c.b.absoluteString());
    EXPECT_EQ(c.a == c.b, c.equal);
    // Compared in both directions, so that equality is shown to be symmetric.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

// --- File URLs -------------------------------------------------------------------------------------

TEST(FoundationURL, FileURLKeepsThePlainPath) {
  // A relative path is resolved against the working directory. The last row puts `cwd` unescaped
  // into the expected text, so it needs a working directory whose path has no characters to
  // escape.
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string path;
    std::string expectedPath;
    std::string expectedString;
  };
  // The input is a plain path, not URL text, so its "%" is data: "%41" becomes "%2541" and reads
  // back as "%41". "?" and "#" are escaped because they would end the path, while ";", "=" and "@"
  // may stand. Dot segments and doubled slashes are resolved by name, and a final "." or ".."
  // leaves a trailing slash: "/tmp/x/.." gives "/tmp/".
  const Case cases[] = {
      {"/tmp/tunnel-status.json", "/tmp/tunnel-status.json", "file:///tmp/tunnel-status.json"},
      {"/tmp/a b/%41#?;=@", "/tmp/a b/%41#?;=@", "file:///tmp/a%20b/%2541%23%3F;=@"},
      {"/tmp/./x/../y/", "/tmp/y/", "file:///tmp/y/"},
      {"/tmp//x/.", "/tmp/x/", "file:///tmp/x/"},
      {"/tmp/x/..", "/tmp/", "file:///tmp/"},
      {"/tmp/x/.", "/tmp/x/", "file:///tmp/x/"},
      {"/tmp/.x/..y/...", "/tmp/.x/..y/...", "file:///tmp/.x/..y/..."},  // names that only begin with dots
      {"/", "/", "file:///"},
      {"/tmp/\xe6\x9d\xb1", "/tmp/\xe6\x9d\xb1", "file:///tmp/%E6%9D%B1"},
      {"/tmp/\xff", "/tmp/\xff", "file:///tmp/%FF"},  // not UTF-8, yet the path is the file's
      {"relative/name", cwd + "/relative/name", "file://" + cwd + "/relative/name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.path));
    const URL url = URL::fileURL(c.path);
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.path(), c.expectedPath);
    EXPECT_EQ(url.absoluteString(), c.expectedString);
    EXPECT_EQ(url.host(), "");
    EXPECT_EQ(url.query(), std::nullopt);
    // The text reads back as the same URL.
    const std::optional<URL> parsed = URL::fromString(url.absoluteString());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, url);
    EXPECT_EQ(parsed->percentEncodedPath(), url.percentEncodedPath());
  }
}

// The scheme must be the whole word "file" in any letter case; neither an authority nor three
// slashes are needed, as "File:/tmp" shows. In "tmp/file" the word is a path segment and in
// "//file/x" it is the host, so neither counts.
TEST(FoundationURL, IsFileURLByScheme) {
  const std::pair<const char*, bool> cases[] = {
      {"file:///tmp", true},   {"FILE:///tmp", true}, {"File:/tmp", true}, {"wexl://home", false},
      {"files:///tmp", false}, {"fil:///tmp", false}, {"tmp/file", false}, {"//file/x", false},
  };
  for (const auto& [text, file] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(URL::fromString(text).value().isFileURL(), file);
  }
}

// The component goes at the end of the path, before any query or fragment, with one slash between:
// "/tmp/g" and "/tmp/g/" both lead to a single slash before the name. Its special characters are
// escaped, but a "/" inside it stays a separator, so "a/b" adds two segments.
TEST(FoundationURL, AppendingPathComponent) {
  struct Case {
    URL base;
    std::string component;
    std::string expectedString;
    std::string expectedPath;
  };
  const auto parse = [](const char* text) { return URL::fromString(text).value(); };
  const Case cases[] = {
      {URL::fileURL("/tmp/g"), "tunnel-status.json", "file:///tmp/g/tunnel-status.json", "/tmp/g/tunnel-status.json"},
      {URL::fileURL("/tmp/g/"), "x", "file:///tmp/g/x", "/tmp/g/x"},
      {URL::fileURL("/tmp"), "a b#?%", "file:///tmp/a%20b%23%3F%25", "/tmp/a b#?%"},
      {URL::fileURL("/tmp"), "a/b", "file:///tmp/a/b", "/tmp/a/b"},
      {URL::fileURL("/"), "x", "file:///x", "/x"},
      {parse("wexl://home"), "settings", "wexl://home/settings", "/settings"},
      {parse("wexl://home/"), "settings", "wexl://home/settings", "/settings"},
      {parse("wexl://home/a%20b?q=1#f"), "c d", "wexl://home/a%20b/c%20d?q=1#f", "/a b/c d"},
      {parse("wexl:x"), "y", "wexl:x/y", "x/y"},
      // Without an authority the path must not start with "//".
      {parse("wexl:"), "/x", "wexl:/%2Fx", "//x"},
      {parse("wexl://h"), "/x", "wexl://h//x", "//x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base.absoluteString() + " + " + c.component);
    const URL url = c.base.appendingPathComponent(c.component);
    EXPECT_EQ(url.absoluteString(), c.expectedString);
    EXPECT_EQ(url.path(), c.expectedPath);
    // Compared with the base's own values, so a base without a query or fragment must not gain
    // one.
    EXPECT_EQ(url.query(), c.base.query());
    EXPECT_EQ(url.fragment(), c.base.fragment());
    // The result is a URL whose text reads back with the same components.
    const std::optional<URL> parsed = URL::fromString(url.absoluteString());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->path(), url.path());
    EXPECT_EQ(URLComponents(*parsed), URLComponents(url));
  }
}

// --- Query items -----------------------------------------------------------------------------------

struct ItemCase {
  // The raw bytes given to setQueryItems(), not escaped in any way.
  std::string value;
  // The encoded query without its leading "?".
  std::string expectedQuery;
};

// One ("group", value) item set on "wexl://proxies": the URL it makes, and the value read back.
TEST(FoundationURLComponents, SettingAQueryItemEncodesTheValue) {
  // "&", "=" and "#" are escaped because they would split the item or end the query, and "%"
  // because it would be read as an escape. "+" stays and does not stand for a space, which becomes
  // %20. Characters beyond ASCII are escaped byte by byte in upper-case hex: U+6771 is three
  // bytes, %E6%9D%B1. An empty value keeps its "=", which sets it apart from an item without a
  // value.
  const ItemCase cases[] = {
      {"Auto", "group=Auto"},
      {"a&b", "group=a%26b"},
      {"a=b", "group=a%3Db"},
      {"a#b", "group=a%23b"},
      {"Hong Kong", "group=Hong%20Kong"},
      {"100%", "group=100%25"},
      {"%41", "group=%2541"},  // "%" is encoded even where it starts an escape
      {"a+b", "group=a+b"},
      {"", "group="},
      {"\xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5",
       "group=%E6%9D%B1%E4%BA%AC%20%F0%9F%87%AF%F0%9F%87%B5"},
      {"-._~!$'()*+,;:@/?", "group=-._~!$'()*+,;:@/?"},
      {"\"<>[\\]^`{|}", "group=%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      {"\t\n\r\x7f", "group=%09%0A%0D%7F"},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(printable(c.value));
    URLComponents components = componentsOf("wexl://proxies");
    components.setQueryItems(Items{{"group", c.value}});
    EXPECT_EQ(components.percentEncodedQuery(), c.expectedQuery);
    const std::optional<URL> url = components.url();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->absoluteString(), "wexl://proxies?" + c.expectedQuery);
    // The inner parentheses are needed because the preprocessor would split the macro's arguments
    // at the comma inside the braces.
    EXPECT_EQ(URLComponents(*url).queryItems(), (Items{{"group", c.value}}));
  }
}

// Setting items replaces the whole query and leaves the fragment alone. An empty list and none are
// different: the list leaves a bare "?", none removes the query with its "?". Order and repeated
// names are kept, so "a" may appear twice.
TEST(FoundationURLComponents, SettingQueryItems) {
  struct Case {
    const char* base;
    std::optional<Items> items;
    const char* expected;
  };
  const Case cases[] = {
      {"wexl://proxies", Items{{"group", std::nullopt}}, "wexl://proxies?group"},
      {"wexl://proxies", Items{{"a", "1"}, {"b", std::nullopt}, {"c", ""}, {"a", "2"}}, "wexl://proxies?a=1&b&c=&a=2"},
      {"wexl://proxies", Items{{"a b", "c d"}}, "wexl://proxies?a%20b=c%20d"},
      {"wexl://proxies", Items{}, "wexl://proxies?"},
      {"wexl://proxies?old=1#f", Items{{"new", "2"}}, "wexl://proxies?new=2#f"},
      {"wexl://proxies?old=1#f", std::nullopt, "wexl://proxies#f"},
      {"wexl://proxies", std::nullopt, "wexl://proxies"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    URLComponents components = componentsOf(c.base);
    components.setQueryItems(c.items);
    const std::optional<URL> url = components.url();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->absoluteString(), c.expected);
    // Reading gives back exactly what was set, so an empty list must not return as one item with
    // an empty name, nor as none.
    EXPECT_EQ(components.queryItems(), c.items);
  }
}

TEST(FoundationURLComponents, ReadingQueryItems) {
  struct Case {
    const char* text;
    std::optional<Items> expected;
  };
  // The query is split at "&", then each piece at its first "=", and names and values are decoded
  // after that: "n%3D1=%26" is the name "n=1" with the value "&". Empty pieces count, so "a&&=v&"
  // has four items: "a" without a value, an empty name without a value, an empty name with "v",
  // and another empty name without a value. Decoding is judged piece by piece: %FF stays as
  // written while %41 beside it becomes "A".
  const Case cases[] = {
      {"wexl://proxies?x=1&group=B&group=C", Items{{"x", "1"}, {"group", "B"}, {"group", "C"}}},
      {"wexl://proxies?group", Items{{"group", std::nullopt}}},
      {"wexl://proxies?group=", Items{{"group", ""}}},
      {"wexl://proxies?group=a=b", Items{{"group", "a=b"}}},
      {"wexl://proxies?group=a+b", Items{{"group", "a+b"}}},
      {"wexl://proxies?group=Hong%20Kong&n%3D1=%26", Items{{"group", "Hong Kong"}, {"n=1", "&"}}},
      {"wexl://proxies?group=%e6%9d%b1", Items{{"group", "\xe6\x9d\xb1"}}},
      {"wexl://proxies?group=%FF&ok=%41", Items{{"group", "%FF"}, {"ok", "A"}}},  // not UTF-8: as written
      {"wexl://proxies?a&&=v&", Items{{"a", std::nullopt}, {"", std::nullopt}, {"", "v"}, {"", std::nullopt}}},
      {"wexl://proxies?group=a#b=c", Items{{"group", "a"}}},
      {"wexl://proxies?", Items{}},
      {"wexl://proxies", std::nullopt},
      {"wexl://proxies#group=a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(componentsOf(c.text).queryItems(), c.expected);
  }
}

// A malformed escape cannot come from text, which is then no URL, but can be set as the percent-encoded
// query: the item keeps it as written, and the components make no URL.
TEST(FoundationURLComponents, MalformedEscapesAreKeptAsWritten) {
  EXPECT_FALSE(URLComponents::fromString("wexl://proxies?group=%zz").has_value());
  URLComponents components = componentsOf("wexl://proxies");
  // The setter stores the text unchecked, and the refusal comes from url(). One bad escape keeps
  // its whole value undecoded: in "z=%41%zz" even the valid %41 is not turned into "A".
  components.setPercentEncodedQuery("group=%zz&x=a%2&y=100%&z=%41%zz");
  EXPECT_EQ(components.queryItems(), (Items{{"group", "%zz"}, {"x", "a%2"}, {"y", "100%"}, {"z", "%41%zz"}}));
  EXPECT_EQ(components.query(), "group=%zz&x=a%2&y=100%&z=%41%zz");
  EXPECT_FALSE(components.url().has_value());
}

// Whatever goes in as a name or value comes back out of the URL unchanged.
TEST(FoundationURLComponents, QueryItemsRoundTripThroughTheURL) {
  // Mostly the characters that structure a query or an escape, alone and in runs, where a missed
  // escape would change how many items are read back or where they split.
  const std::string names[] = {
      "Auto", "a&b", "a=b",  "a#b",        "Hong Kong",
      "100%", "a+b", "",     "&=+#%/?:@ ", "\t",
      "\n",   "%",   "%41",  "%%2",        "\xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5",
      "=",    "&",   "==&&", " + ",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(printable(name));
    // Puts the text in three places: as name and value, as a name without "=", and as a value
    // under a fixed name. The empty name is the tightest case: the query is "=&&k=", and its three
    // pieces must come back as an empty value, no value, and "k" with an empty value.
    const Items items = {{name, name}, {name, std::nullopt}, {"k", name}};
    URLComponents components = componentsOf("wexl://proxies/list#top");
    components.setQueryItems(items);
    const std::optional<URL> url = components.url();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(URLComponents(*url).queryItems(), items);
    EXPECT_EQ(URLComponents::fromString(url->absoluteString()).value().queryItems(), items);
    // A "#" or "?" that slipped through unescaped could move the borders between components, so
    // the untouched fragment and path are checked too.
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_EQ(url->path(), "/list");
  }
}

// --- Editing components ----------------------------------------------------------------------------

TEST(FoundationURLComponents, DecodedSettersEncodeWhatTheComponentDoesNotAllow) {
  struct Case {
    const char* what;
    std::function<void(URLComponents&)> set;
    // The optional lets one table cover the path, which is text even when empty, and the query,
    // which the last row removes.
    std::function<std::optional<std::string>(const URLComponents&)> decoded;
    std::optional<std::string> expectedDecoded;
    const char* expectedString;
  };
  // What gets escaped depends on the component: "?" becomes %3F in a path but stays in a query or
  // fragment, where it no longer separates anything, while "#" is escaped in all three. A host in
  // brackets is taken as an IP literal and keeps them. The scheme row holds characters that a
  // scheme allows, and they pass through unchanged.
  const Case cases[] = {
      {"path", [](URLComponents& c) { c.setPath("/a b/c?d#e%;=@:"); }, [](const URLComponents& c) { return c.path(); },
       "/a b/c?d#e%;=@:", "wexl://h/a%20b/c%3Fd%23e%25;=@:"},
      {"query", [](URLComponents& c) { c.setQuery("a=1&b=2 3#?/%"); }, [](const URLComponents& c) { return c.query(); },
       "a=1&b=2 3#?/%", "wexl://h?a=1&b=2%203%23?/%25"},
      {"fragment", [](URLComponents& c) { c.setFragment("x y#z?/"); },
       [](const URLComponents& c) { return c.fragment(); }, "x y#z?/", "wexl://h#x%20y%23z?/"},
      {"host", [](URLComponents& c) { c.setHost("\xe6\x9d\xb1 x"); }, [](const URLComponents& c) { return c.host(); },
       "\xe6\x9d\xb1 x", "wexl://%E6%9D%B1%20x"},
      {"IP literal host", [](URLComponents& c) { c.setHost("[::1]"); }, [](const URLComponents& c) { return c.host(); },
       "[::1]", "wexl://[::1]"},
      {"scheme", [](URLComponents& c) { c.setScheme("X-Wexl.2+a"); }, [](const URLComponents& c) { return c.scheme(); },
       "X-Wexl.2+a", "X-Wexl.2+a://h"},
      {"no query", [](URLComponents& c) { c.setQuery(std::nullopt); }, [](const URLComponents& c) { return c.query(); },
       std::nullopt, "wexl://h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    URLComponents components = componentsOf("wexl://h");
    c.set(components);
    EXPECT_EQ(c.decoded(components), c.expectedDecoded);
    const std::optional<URL> url = components.url();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->absoluteString(), c.expectedString);
    EXPECT_EQ(c.decoded(URLComponents(*url)), c.expectedDecoded);
  }
}

// Setters accept parts that do not fit together, and url() is where the combination is judged. A
// URL comes out when the joined text would read back as the same parts.
TEST(FoundationURLComponents, UrlIsNoneWhenTheComponentsMakeNoURL) {
  struct Case {
    const char* what;
    const char* base;
    std::function<void(URLComponents&)> edit;
    std::optional<std::string> expected;  // none: no URL
  };
  const Case cases[] = {
      {"nothing set", "", [](URLComponents&) {}, std::nullopt},
      {"relative path only", "", [](URLComponents& c) { c.setPath("a/b"); }, "a/b"},
      {"path without a slash after a host", "wexl://h", [](URLComponents& c) { c.setPath("settings"); }, std::nullopt},
      {"path with a slash after a host", "wexl://h", [](URLComponents& c) { c.setPath("/settings"); },
       "wexl://h/settings"},
      {"path starting with // without a host", "wexl:x", [](URLComponents& c) { c.setPath("//x"); }, std::nullopt},
      {"path starting with // with a host", "wexl://h", [](URLComponents& c) { c.setPath("//x"); }, "wexl://h//x"},
      {"colon in the first segment without scheme or host", "", [](URLComponents& c) { c.setPath("a:b"); },
       std::nullopt},
      {"colon in a later segment", "", [](URLComponents& c) { c.setPath("./a:b"); }, "./a:b"},
      {"host removed", "wexl://u@h:1/a", [](URLComponents& c) { c.setHost(std::nullopt); }, "wexl:/a"},
      {"empty host", "wexl://h/a", [](URLComponents& c) { c.setHost(""); }, "wexl:///a"},
      {"empty scheme", "wexl://h", [](URLComponents& c) { c.setScheme(""); }, std::nullopt},
      {"scheme starting with a digit", "wexl://h", [](URLComponents& c) { c.setScheme("1x"); }, std::nullopt},
      {"scheme with a space", "wexl://h", [](URLComponents& c) { c.setScheme("we xl"); }, std::nullopt},
      {"no scheme", "wexl://h/a", [](URLComponents& c) { c.setScheme(std::nullopt); }, "//h/a"},
      {"encoded host with a space", "wexl://h", [](URLComponents& c) { c.setPercentEncodedHost("a b"); }, std::nullopt},
      {"host that reads as host and port", "wexl://h", [](URLComponents& c) { c.setHost("a:1"); }, std::nullopt},
      {"encoded path with a space", "wexl://h", [](URLComponents& c) { c.setPercentEncodedPath("/a b"); },
       std::nullopt},
      {"encoded path with a query", "wexl://h", [](URLComponents& c) { c.setPercentEncodedPath("/a?b"); },
       std::nullopt},
      {"encoded query with a fragment", "wexl://h", [](URLComponents& c) { c.setPercentEncodedQuery("a#b"); },
       std::nullopt},
      {"encoded query with a malformed escape", "wexl://h", [](URLComponents& c) { c.setPercentEncodedQuery("a=%zz"); },
       std::nullopt},
      {"encoded fragment with #", "wexl://h", [](URLComponents& c) { c.setPercentEncodedFragment("a#b"); },
       std::nullopt},
      {"encoded components that are well formed", "wexl://h",
       [](URLComponents& c) {
         // Text given to these setters already has its escapes and is taken as it is: "%20" stays
         // "%20" and does not become "%2520".
         c.setPercentEncodedPath("/a%20b");
         c.setPercentEncodedQuery("q=%26");
         c.setPercentEncodedFragment("%23");
       },
       "wexl://h/a%20b?q=%26#%23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    URLComponents components = componentsOf(c.base);
    c.edit(components);
    const std::optional<URL> url = components.url();
    // Fatal, so that below the presence of `url` also vouches for `expected`, which is
    // dereferenced there.
    ASSERT_EQ(url.has_value(), c.expected.has_value());
    if (url) {
      EXPECT_EQ(url->absoluteString(), *c.expected);
    }
  }
}

TEST(FoundationURLComponents, EmptyTextGivesNoComponents) {
  const std::optional<URLComponents> components = URLComponents::fromString("");
  // The result itself is present; it is the components inside that are unset. This lets
  // componentsOf("") serve as an empty starting point, though url() on it gives none.
  ASSERT_TRUE(components.has_value());
  EXPECT_EQ(*components, URLComponents());
  EXPECT_EQ(components->scheme(), std::nullopt);
  EXPECT_EQ(components->host(), std::nullopt);
  // The path has no unset state, so here it is empty text where the others are none.
  EXPECT_EQ(components->percentEncodedPath(), "");
  EXPECT_EQ(components->queryItems(), std::nullopt);
}

// User information and port have no accessors but survive edits of the other components.
TEST(FoundationURLComponents, CarriesUserInfoAndPort) {
  URLComponents components = componentsOf("wexl://u:p@h:8080/a?q#f");
  components.setPath("/b");
  components.setQueryItems(Items{{"x", "1"}});
  // Replaces the name inside the authority and keeps "u:p@" and ":8080" around it, unlike setting
  // the host to none, which removes them.
  components.setHost("other");
  EXPECT_EQ(components.url().value().absoluteString(), "wexl://u:p@other:8080/b?x=1#f");
  const URL literal = URL::fromString("wexl://[::1]:80/a").value();
  // True only if url() gives a URL at all. The brackets must survive the trip, or "::1" and the
  // port 80 could not be told apart.
  EXPECT_EQ(URLComponents(literal).url(), literal);
}

}  // namespace
